// ext2/3/4 block group descriptors, little-endian. 32 bytes each, or the
// superblock's descriptor size (64 and more) with the 64bit feature, whose
// second half carries the high words of the block numbers.
//
//  0x00 block bitmap (low)   0x04 inode bitmap (low)   0x08 inode table (low)
//  0x10 folders in use (low)  0x12 flags: 1 inode table and bitmap uninitialised,
//  2 block bitmap uninitialised  0x30 folders in use (high)
//  0x20 block bitmap (high)  0x24 inode bitmap (high)  0x28 inode table (high)
#pragma once

#include <cstdint>
#include <span>

struct ExtGroupDescriptor {
  uint64_t blockBitmap = 0;
  uint64_t inodeBitmap = 0;
  uint64_t inodeTable = 0;
  uint16_t flags = 0;
  uint32_t usedFolders = 0;
  uint32_t freeInodes = 0;
};

inline constexpr uint16_t kExtGroupInodesUninit = 0x1;
inline constexpr uint16_t kExtGroupBlocksUninit = 0x2;

// Decodes descriptor `index` of a table; false when it lies outside the span.
bool ParseExtGroupDescriptor(std::span<const uint8_t> table, uint32_t descriptorSize, uint64_t index,
                             ExtGroupDescriptor& out);

// Whether group `group` carries a superblock backup (and so a descriptor
// table copy): every group, or with sparse_super groups 0, 1 and powers of
// 3, 5 and 7.
bool ExtGroupHasSuperblock(uint64_t group, bool sparseSuper);
