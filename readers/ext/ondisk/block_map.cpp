/*
 * Turns the two on-disk forms of a file's block mapping into ExtMapping runs. A tree node yields
 * leaves at depth 0 and child pointers above it; the children are handed back, not followed. Lists
 * of block numbers are appended to a vector that may already hold the runs of earlier lists.
 */
#include "readers/ext/ondisk/block_map.h"

#include <cstdio>

#include "engine/byte_order.h"

using zr::le16;
using zr::le32;

bool ParseExtExtentNode(std::span<const uint8_t> s, ExtExtentNode& out, std::string* why) {
  out = {};
  auto refuse = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  if (s.size() < 12) return refuse("node of " + std::to_string(s.size()) + " bytes is shorter than its header");
  if (le16(s, 0) != kExtExtentMagic) {
    char magic[8];
    std::snprintf(magic, sizeof magic, "%04x", le16(s, 0));
    return refuse(std::string("magic 0x") + magic + ", not 0xf30a");
  }
  out.entries = le16(s, 2);
  const uint16_t maximum = le16(s, 4);
  out.depth = le16(s, 6);
  if (out.depth > kExtMaxExtentDepth)
    return refuse("depth " + std::to_string(out.depth) + " > " + std::to_string(kExtMaxExtentDepth));
  if (out.entries > maximum)
    return refuse("entries " + std::to_string(out.entries) + " > maximum " + std::to_string(maximum));
  // Checked against the real bytes so that each subspan below stays inside `s`: a 60-byte node has
  // room for (60 - 12) / 12 = 4 entries.
  if (12 + size_t(out.entries) * 12 > s.size())
    return refuse("entries " + std::to_string(out.entries) + " > " + std::to_string((s.size() - 12) / 12) +
                  " that " + std::to_string(s.size()) + " bytes hold");
  for (size_t i = 0; i < out.entries; ++i) {
    const auto e = s.subspan(12 + i * 12, 12);
    if (out.depth == 0) {
      uint32_t length = le16(e, 4);
      // Exactly 32768 is still a written extent; 32769 is an unwritten one of a single block.
      const bool unwritten = length > 32768;
      if (unwritten) length -= 32768;
      if (length == 0) continue;
      const uint64_t start = uint64_t(le16(e, 6)) << 32 | le32(e, 8);
      out.leaves.push_back({le32(e, 0), start, length, unwritten});
    } else {
      out.children.emplace_back(le32(e, 0), uint64_t(le16(e, 8)) << 32 | le32(e, 4));
    }
  }
  return true;
}

void AppendBlockNumbers(std::span<const uint8_t> numbers, uint64_t firstLogical, uint64_t blockLimit,
                        std::vector<ExtMapping>& out) {
  for (size_t i = 0; i + 4 <= numbers.size(); i += 4) {
    const uint64_t block = le32(numbers.data() + i);
    if (block == 0 || block >= blockLimit) continue;
    const uint64_t logical = firstLogical + i / 4;
    if (!out.empty()) {
      ExtMapping& last = out.back();
      // A hole leaves a gap in the logical numbers and so ends a run: 100, 101, 0, 103 from file
      // block 12 give {12, 100, 2} and {15, 103, 1}. The last run of an earlier call can grow here
      // too.
      if (!last.unwritten && last.logical + last.count == logical && last.physical + last.count == block) {
        ++last.count;
        continue;
      }
    }
    out.push_back({logical, block, 1, false});
  }
}
