// UFS directories: the file is a sequence of 512-byte chunks, and no entry
// crosses a chunk's end.
//
// 4.4BSD entry: inode 4, record length 2, type 1, name length 1, name with
// a NUL, padded to 4 bytes. The older format has a 16-bit name length at 6
// and no type. A deleted entry is merged into the record before it (its
// bytes stay in that record's slack); a chunk's first entry is deleted by
// zeroing its inode number.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "readers/ext/ondisk/directory.h"
#include "readers/ufs/ondisk/superblock.h"

inline constexpr uint32_t kUfsDirectoryChunk = 512;

struct UfsDirectoryFormat {
  zr::UfsByteOrder order = zr::UfsByteOrder::Native;
  bool oldFormat = false;  // no type byte, 16-bit name length
  uint64_t inodeCount = 0; // entries naming an inode at or above it are damage
};

// Lists the entries of a directory block (any whole number of chunks; a
// last partial chunk is read as far as it goes). Entries on the chunks'
// record chains come with deleted = false, those found in slack with
// deleted = true; a chain that breaks has the rest of its chunk searched as
// slack (those come with afterBreak, and `broken`, when given, says where
// the first break is and why). The type is 0 on the old format.
void ParseUfsDirectoryBlock(std::span<const uint8_t> block, const UfsDirectoryFormat& format,
                            std::vector<ExtDirectoryEntry>& out, ExtDirectoryBreak* broken = nullptr);

// Whether every chunk of the block is either all zeros or a whole chain of
// records, with at least one such chain: the test a carved block must pass.
// `self` is the inode of a "." entry opening the block, else 0.
bool HoldsUfsDirectoryChain(std::span<const uint8_t> block, const UfsDirectoryFormat& format, uint64_t& self);
