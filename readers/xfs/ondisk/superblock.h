// XFS superblock (sector 0 of each allocation group), big-endian.
//
//   0 magic "XFSB"   4 block size      8 data blocks    56 root inode
//  84 blocks per AG 88 AG count      100 version number (low nibble 4 = V4, 5 = V5)
// 102 sector size  104 inode size    120..124 log2 block/sector/inode/inodes-per-block/AG blocks
// 192 log2 directory block size in blocks
// 200 features2 (0x200 = file-type bytes on V4)
// 216 incompat (V5: 0x1 ftype, 0x2 sparse inodes, 0x8 bigtime, 0x20 nrext64)
#pragma once

#include <cstdint>

#include "engine/byte_order.h"
#include "readers/xfs/ondisk/geometry.h"

struct XfsSuperblock {
  uint32_t blockSize = 0;
  uint64_t dataBlocks = 0;
  uint64_t rootInode = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t groupCount = 0;
  uint16_t versionNumber = 0;
  uint16_t sectorSize = 0;
  uint16_t inodeSize = 0;
  uint8_t blockLog = 0;
  uint8_t sectorLog = 0;
  uint8_t inodeLog = 0;
  uint8_t inodesPerBlockLog = 0;
  uint8_t groupBlockLog = 0;
  uint8_t directoryBlockLog = 0;
  uint32_t features2 = 0;
  uint32_t incompat = 0;

  bool IsV5() const { return (versionNumber & 0x000F) == 5; }
};

inline constexpr size_t kXfsSuperblockBytes = 224;
inline constexpr uint32_t kXfsIncompatFileType = 0x1;
inline constexpr uint32_t kXfsIncompatSparseInodes = 0x2;
inline constexpr uint32_t kXfsIncompatBigTime = 0x8;
inline constexpr uint32_t kXfsIncompatLargeExtentCounts = 0x20;
inline constexpr uint32_t kXfsFeatures2FileType = 0x200;

// Decodes the fields above; false when the span is too short or the magic
// is not "XFSB". No plausibility checks: the probe and Mount make those.
bool ParseXfsSuperblock(zr::ByteSpan sector, XfsSuperblock& out);

// Sets the layout switches of `g` (v5, file-type bytes, big times, large
// extent counts, sparse inodes) from the superblock's version and feature
// fields.
void SetXfsFeatures(uint16_t versionNumber, uint32_t features2, uint32_t incompat, XfsGeometry& g);

// The probe's rules: every log field in range and agreeing with its size
// field; block size x directory block factor at most 64 KiB.
bool PlausibleXfsSuperblock(const XfsSuperblock& sb);

namespace zr {
// Parse + Plausible, on sector 0 of a candidate volume.
bool IsXfsSuperblock(std::span<const uint8_t> sector);
}  // namespace zr
