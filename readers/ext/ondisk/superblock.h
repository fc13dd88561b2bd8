// The ext2/3/4 superblock, at byte 1024 of the volume, little-endian.
//
//  0x00 inode count       0x04 block count (low)   0x0C free blocks (low)
//  0x10 free inodes       0x18 log2(block size) - 10
//  0x20 blocks per group  0x28 inodes per group    0x38 magic 0xEF53
//  0x54 first inode       0x58 inode size          0x60 incompat features
//  0x150 block count (high, 64bit)  0x158 free blocks (high, 64bit)
#pragma once

#include <cstdint>
#include <span>

struct ExtSuperblock {
  uint32_t inodeCount = 0;
  uint64_t blockCount = 0;
  uint64_t freeBlocks = 0;
  uint32_t freeInodes = 0;
  uint32_t logBlockSize = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodesPerGroup = 0;
  uint32_t firstInode = 0;
  uint16_t inodeSize = 0;
  uint32_t incompat = 0;

  uint32_t BlockSize() const { return logBlockSize <= 6 ? 1024u << logBlockSize : 0; }
};

inline constexpr size_t kExtSuperblockBytes = 0x160;
inline constexpr uint32_t kExtIncompat64Bit = 0x80;

// Decodes the fields above; false when the span is too short or the magic
// is wrong. The high halves of the block counts are taken only with the
// 64bit feature, as the kernel does.
bool ParseExtSuperblock(std::span<const uint8_t> bytes, ExtSuperblock& out);
// The probe's sanity rules: counts non-zero and consistent with each other.
bool PlausibleExtSuperblock(const ExtSuperblock& sb);

namespace zr {
// Parse + Plausible.
bool IsExtSuperblock(std::span<const uint8_t> superblock);
}  // namespace zr
