// How an ext file's logical blocks map to volume blocks: the classic block
// map (12 direct numbers, then single, double and triple indirect blocks of
// 32-bit numbers) and the ext4 extent tree. Pure decoding: the node reads
// the blocks and hands their bytes here.
//
// Extent tree node: a 12-byte header (magic 0xF30A, entries 2 at 2, maximum
// 2 at 4, depth 2 at 6), then 12-byte entries.
//  leaf  (depth 0): logical block 4, length 2 (above 32768: unwritten,
//                   length - 32768), start high 2, start low 4
//  index (depth>0): logical block 4, child low 4, child high 2
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ExtMapping {
  uint64_t logical = 0;   // first file block
  uint64_t physical = 0;  // first volume block
  uint64_t count = 0;     // blocks
  bool unwritten = false; // allocated but never written: reads as zeros
};

inline constexpr uint16_t kExtExtentMagic = 0xF30A;
// Deeper trees do not exist (the kernel stops at 5).
inline constexpr uint16_t kExtMaxExtentDepth = 5;

struct ExtExtentNode {
  uint16_t entries = 0;
  uint16_t depth = 0;
  std::vector<ExtMapping> leaves;                        // depth 0
  std::vector<std::pair<uint32_t, uint64_t>> children;   // depth > 0: (logical, block)
};

// Decodes one extent tree node (the 60 bytes of i_block, or a whole block).
// False when the magic is wrong, the depth is beyond the limit, or the
// entry count exceeds the maximum or the span (`why`, when given, names the
// check and the value). Zero-length leaves are dropped.
bool ParseExtExtentNode(std::span<const uint8_t> node, ExtExtentNode& out, std::string* why = nullptr);

// Appends the mappings of a list of 32-bit block numbers (little-endian)
// naming file blocks firstLogical, firstLogical + 1, ...: consecutive numbers
// become one mapping, zero numbers are holes. Numbers not below `blockLimit`
// (outside the volume) are treated as holes too.
void AppendBlockNumbers(std::span<const uint8_t> numbers, uint64_t firstLogical, uint64_t blockLimit,
                        std::vector<ExtMapping>& out);
