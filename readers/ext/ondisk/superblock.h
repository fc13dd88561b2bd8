// The ext2/3/4 superblock, at byte 1024 of the volume, little-endian.
//
//  0x00 inode count       0x04 block count (low)   0x0C free blocks (low)
//  0x10 free inodes       0x14 first data block    0x18 log2(block size) - 10
//  0x20 blocks per group  0x28 inodes per group    0x38 magic 0xEF53
//  0x4C revision          0x54 first inode         0x58 inode size
//  0x5A group of this copy (0 in the primary)
//  0x5C compat features   0x60 incompat features   0x64 read-only compat features
//  0xFE group descriptor size (64bit)              0x104 first meta group
//  0x150 block count (high, 64bit)  0x158 free blocks (high, 64bit)
//  0x24C the two groups holding copies (sparse_super2)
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
  uint32_t roCompat = 0;
  uint32_t firstDataBlock = 0;
  uint32_t revision = 0;
  uint16_t descriptorSizeField = 0;
  uint32_t firstMetaGroup = 0;
  uint16_t copyGroup = 0;  // low 16 bits of the group whose first block holds this copy
  uint32_t compat = 0;
  uint32_t copyGroups[2] = {0, 0};  // sparse_super2 only (needs the full 1,024 bytes)

  // Revision 0 volumes have 128-byte inodes whatever the field says.
  uint32_t InodeSize() const { return revision == 0 ? 128 : inodeSize; }
  // 32 bytes unless the 64bit feature says otherwise.
  uint32_t DescriptorSize() const {
    return (incompat & kExtIncompat64BitFlag) && descriptorSizeField >= 64 ? descriptorSizeField : 32;
  }
  static constexpr uint32_t kExtIncompat64BitFlag = 0x80;

  uint32_t BlockSize() const { return logBlockSize <= 6 ? 1024u << logBlockSize : 0; }
};

inline constexpr size_t kExtSuperblockBytes = 0x160;
inline constexpr uint32_t kExtIncompat64Bit = 0x80;
inline constexpr uint32_t kExtIncompatFileType = 0x2;
inline constexpr uint32_t kExtIncompatMetaGroup = 0x10;
inline constexpr uint32_t kExtIncompatExtents = 0x40;
inline constexpr uint32_t kExtIncompatInlineData = 0x8000;
inline constexpr uint32_t kExtCompatSparseSuper2 = 0x200;
inline constexpr uint32_t kExtRoCompatSparseSuper = 0x1;
inline constexpr uint32_t kExtRoCompatGroupChecksum = 0x10;
inline constexpr uint32_t kExtRoCompatBigalloc = 0x200;
inline constexpr uint32_t kExtRoCompatMetadataChecksum = 0x400;

// Decodes the fields above; false when the span is too short or the magic
// is wrong. The high halves of the block counts are taken only with the
// 64bit feature, as the kernel does.
bool ParseExtSuperblock(std::span<const uint8_t> bytes, ExtSuperblock& out);
// The probe's sanity rules: counts non-zero and consistent with each other.
bool PlausibleExtSuperblock(const ExtSuperblock& sb);

// Where a superblock copy lies: the group whose first block holds it (the
// field keeps only 16 bits of the number: the first group with those low
// bits that can hold a copy). False for the primary (group 0) and for a
// number no group of the volume can carry.
bool ExtCopyGroup(const ExtSuperblock& sb, uint64_t& group);
// Bytes from the volume's start to the superblock of group `group`.
bool ExtSuperblockOffset(const ExtSuperblock& sb, uint64_t group, uint64_t& bytes);

namespace zr {
// Parse + Plausible.
bool IsExtSuperblock(std::span<const uint8_t> superblock);
}  // namespace zr
