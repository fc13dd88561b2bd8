// An ext2/3/4 inode (128 bytes, or the superblock's inode size), little-endian.
//
//  0x00 mode   0x04 size (low)   0x08 access time   0x0C change time
//  0x10 modification time        0x14 deletion time 0x1A links count
//  0x20 flags  0x28 i_block: 60 bytes (block map, extent tree root,
//  inline data or a short symbolic link's target)   0x6C size (high)
//  0x80 extra size of large inodes (counted from 0x80), then 0x84 change,
//  0x88 modification time extra: bits 1-0 add 2^32 (epoch) to the signed
//  32-bit seconds, bits 31-2 are the nanoseconds (times 1901 to 2446); the
//  in-inode extended attributes follow the extra fields
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t kExtInodeFlagIndex = 0x1000;       // hashed directory
inline constexpr uint32_t kExtInodeFlagExtents = 0x80000;
inline constexpr uint32_t kExtInodeFlagInlineData = 0x10000000;
inline constexpr uint16_t kExtModeTypeMask = 0xF000;
inline constexpr uint16_t kExtModeDirectory = 0x4000;
inline constexpr uint16_t kExtModeRegular = 0x8000;
inline constexpr uint16_t kExtModeSymlink = 0xA000;
inline constexpr size_t kExtBlockField = 0x28;
inline constexpr size_t kExtBlockFieldBytes = 60;

// A time at full range: signed seconds since 1970 UTC, nanoseconds within.
struct ExtTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

struct ExtInode {
  uint16_t mode = 0;
  uint64_t size = 0;
  uint32_t accessTime = 0;
  uint32_t changeTime = 0;
  uint32_t modificationTime = 0;
  uint32_t deletionTime = 0;
  uint16_t linksCount = 0;
  uint32_t flags = 0;
  // The change and modification times with the extra fields of large
  // inodes (UFS: its 64-bit seconds and nanoseconds); the 32-bit fields
  // above are the base fields as stored.
  ExtTime change;
  ExtTime modification;

  uint16_t Type() const { return mode & kExtModeTypeMask; }
  bool IsDirectory() const { return Type() == kExtModeDirectory; }
  // One of the seven types a directory entry can name.
  bool HasKnownType() const;
};

// False when the span is shorter than 128 bytes. The size's high word counts
// for regular files only: on directories of older volumes the field held
// something else.
bool ParseExtInode(std::span<const uint8_t> inode, ExtInode& out);

// Whether the inode still says where its data is (extents, block numbers
// or inline data): the kernel clears a deleted ext4 inode's extents and a
// deleted ext3 inode's block numbers.
bool ExtInodeMapsData(std::span<const uint8_t> inode, const ExtInode& parsed);

// The value of the in-inode extended attribute "system.data" (the rest of an
// inline file or directory beyond the 60 bytes of i_block): empty when the
// inode has none or it does not fit.
std::span<const uint8_t> ExtInlineDataAttribute(std::span<const uint8_t> inode);
