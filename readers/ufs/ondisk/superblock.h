// The UFS1/UFS2 superblock: 2,048 bytes with the magic at byte 1372, in
// either byte order (a volume written on a big-endian machine keeps every
// multi-byte field of every structure big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zr {

enum class UfsByteOrder { None, Native, Swapped };
UfsByteOrder ProbeUfsSuperblock(std::span<const uint8_t> superblock);

// 32-bit field of a UFS superblock in the superblock's own byte order.
uint32_t UfsField32(std::span<const uint8_t> superblock, size_t offset, UfsByteOrder order);

// Fields in the volume's byte order; 0 past the end of the span.
uint16_t UfsRead16(std::span<const uint8_t> s, size_t offset, UfsByteOrder order);
uint32_t UfsRead32(std::span<const uint8_t> s, size_t offset, UfsByteOrder order);
uint64_t UfsRead64(std::span<const uint8_t> s, size_t offset, UfsByteOrder order);

inline constexpr size_t kUfsSuperblockBytes = 2048;

//   8 sblkno  12 cblkno  16 iblkno  20 dblkno (fragments from a group's start)
//  24 cgoffset  28 cgmask (UFS1: group starts rotate by cgoffset x (g & ~cgmask))
//  44 ncg  48 bsize  52 fsize  184 ipg  188 fpg
//  1320 maxsymlinklen (targets shorter than this sit in the inode)
//  1324 inodefmt (UFS1: below 2, the pre-4.4BSD inode and directory format)
struct UfsSuperblock {
  UfsByteOrder order = UfsByteOrder::None;
  uint16_t version = 0;  // 1 UFS1, 2 UFS2
  uint32_t superblockFragment = 0, groupHeaderFragment = 0, inodeFragment = 0, dataFragment = 0;
  uint32_t groupOffset = 0, groupMask = 0;
  uint32_t groups = 0, blockSize = 0, fragmentSize = 0;
  uint32_t inodesPerGroup = 0, fragmentsPerGroup = 0;
  int32_t maxSymlinkLength = 0;
  bool oldDirectoryFormat = false;

  uint32_t InodeSize() const { return version == 2 ? 256 : 128; }
  // The first fragment of group g (UFS1 groups start rotated).
  uint64_t GroupStart(uint64_t group) const;
};

// False when the magic is missing in both byte orders.
bool ParseUfsSuperblock(std::span<const uint8_t> bytes, UfsSuperblock& out);
// Whether the geometry can be used for address arithmetic: power-of-two
// block and fragment sizes with at most 8 fragments a block, inodes and
// metadata inside each group. `why`, when given, names the check and the
// value that failed.
bool PlausibleUfsSuperblock(const UfsSuperblock& sb, std::string* why = nullptr);

}  // namespace zr
