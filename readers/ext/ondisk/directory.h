// ext2/3/4 linear directory blocks (hashed directories keep their entries in
// the same form; the index lives in blocks a reader skips).
//
// Entry: inode 4, record length 2, name length 1, file type 1 (with the
// filetype feature; else the high byte of a 16-bit name length), name.
// A deleted entry is merged into the record of the entry before it, so its
// bytes stay in that record's slack until they are overwritten.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct ExtDirectoryEntry {
  uint32_t inode = 0;
  uint32_t offset = 0;   // in the block
  uint8_t nameLength = 0;
  uint8_t fileType = 0;  // 2 = directory
  bool deleted = false;  // found in slack, not on the chain of records
  // Found past a break in the chain: it may have been on the chain (live)
  // before the damage, or in slack; only its inode can tell.
  bool afterBreak = false;
  std::string_view Name(std::span<const uint8_t> block) const {
    return {reinterpret_cast<const char*>(block.data()) + offset + 8, nameLength};
  }
};

inline constexpr uint8_t kExtFileTypeDirectory = 2;

// Where and why a block's chain of records breaks: the record at `offset`
// has a length no record can have there (below 12, not a multiple of 4,
// past the block's end, or too short for its name).
struct ExtDirectoryBreak {
  bool broken = false;
  uint32_t offset = 0;
  uint32_t recordLength = 0;
  uint32_t nameLength = 0;
  uint32_t blockBytes = 0;
  // Records on the chain with a name whose inode number is beyond the
  // volume's inodes (not listed), and the first of them.
  uint32_t beyondInodes = 0;
  uint32_t beyondOffset = 0;
  uint64_t beyondInode = 0;
  void Beyond(uint32_t at, uint64_t inode) {
    if (beyondInodes++ == 0) {
      beyondOffset = at;
      beyondInode = inode;
    }
  }
  void Break(uint32_t at, uint32_t length, uint32_t name, uint32_t bytes) {
    broken = true;
    offset = at;
    recordLength = length;
    nameLength = name;
    blockBytes = bytes;
  }
};

// Whether the block is an interior node of a hashed directory's index (a
// record with inode 0 spanning the whole block followed by the index).
bool IsExtIndexNodeBlock(std::span<const uint8_t> block);

// Lists the entries of one directory block. Entries on the record chain come
// with deleted = false; entries recovered from the slack of a record come
// with deleted = true. Where the chain breaks (a record length that cannot
// be right), the rest of the block is searched as slack. `skipFirstSlack`
// leaves the slack of the second record alone (a hashed directory's first
// block keeps its index root there). Entries naming inode 0 or an inode
// above `inodeCount` are not returned. `broken`, when given, says where
// and why the chain broke.
void ParseExtDirectoryBlock(std::span<const uint8_t> block, uint32_t inodeCount, bool skipFirstSlack,
                            std::vector<ExtDirectoryEntry>& out, ExtDirectoryBreak* broken = nullptr);
