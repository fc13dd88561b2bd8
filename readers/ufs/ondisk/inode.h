// UFS inodes, in the volume's byte order.
//
// UFS1 (128 bytes): mode 2 at 0, links 2 at 2, size 8 at 8, atime 4 at 16,
//   mtime 4 at 24, ctime 4 at 32 (signed seconds, each followed by 4 bytes
//   of nanoseconds), 12 direct + 3 indirect 32-bit fragment
//   numbers at 40, blocks (512-byte units held) 4 at 104.
// UFS2 (256 bytes): mode 2 at 0, links 2 at 2, size 8 at 16, blocks 8 at 24,
//   atime 8 at 32, mtime 8 at 40, ctime 8 at 48 (signed seconds), mtime
//   nanoseconds 4 at 64, ctime nanoseconds 4 at 72, 12 direct + 3 indirect
//   64-bit fragment numbers at 112.
#pragma once

#include <cstdint>
#include <span>

#include "readers/ext/ondisk/inode.h"
#include "readers/ufs/ondisk/superblock.h"

struct UfsInodeLayout {
  uint16_t version = 1;
  zr::UfsByteOrder order = zr::UfsByteOrder::Native;
  size_t Bytes() const { return version == 2 ? 256 : 128; }
  size_t PointerBytes() const { return version == 2 ? 8 : 4; }
  size_t PointerField() const { return version == 2 ? 112 : 40; }
};

// Fills the fields the shared walk uses (mode, size, times, links); flags
// and deletion time stay 0. The 32-bit time fields hold UFS2's 64-bit
// seconds clamped to 32 signed bits; `change` and `modification` hold them
// whole, with their nanoseconds. False when the
// span is shorter than the inode.
bool ParseUfsInode(std::span<const uint8_t> bytes, const UfsInodeLayout& layout, ExtInode& out);
// Block pointer i (0-11 direct, 12-14 single, double, triple indirect).
uint64_t UfsInodePointer(std::span<const uint8_t> bytes, const UfsInodeLayout& layout, int i);
