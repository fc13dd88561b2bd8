// Zstandard and LZ4 frames, walked block by block.
//
// Zstandard: magic 28 B5 2F FD, a frame header (descriptor byte: content
// size field size, single segment, checksum flag, dictionary id size; a
// window byte unless single-segment), then blocks of a 3-byte LE header
// (bit 0 last block, bits 1-2 type: raw, RLE (one byte of data),
// compressed; bits 3-23 size), then a 4-byte checksum when flagged.
// Frames may follow each other; skippable frames (magic 5x 2A 4D 18 with
// a LE u32 size) too.
//
// LZ4: magic 04 22 4D 18, FLG (version 01, block checksums, content size,
// content checksum, dictionary id), BD, the optional fields, a header
// checksum byte, then blocks of a LE u32 size (high bit: stored) with an
// optional 4-byte checksum each, ended by a zero size and the optional
// 4-byte content checksum.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint32_t kMaxBlocks = 1u << 24;

// End of the Zstandard frame at `at`, 0 when none is there.
uint64_t ZstdFrameEnd(FinderContext& c, uint64_t at, uint64_t limit) {
  const uint8_t* h = c.in.At(at, 18);
  const uint32_t magic = zr::le32(h);
  if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
    const uint64_t end = at + 8 + zr::le32(h + 4);
    return end <= limit ? end : 0;
  }
  if (magic != 0xFD2FB528u) return 0;
  const uint8_t descriptor = h[4];
  if (descriptor & 0x08) return 0;  // reserved bit
  static constexpr uint32_t kContentSize[4] = {0, 2, 4, 8};
  static constexpr uint32_t kDictionary[4] = {0, 1, 2, 4};
  const bool single = descriptor & 0x20;
  uint32_t contentField = kContentSize[descriptor >> 6];
  if (contentField == 0 && single) contentField = 1;
  const bool checksum = descriptor & 0x04;
  uint64_t pos = at + 5 + (single ? 0 : 1) + kDictionary[descriptor & 3] + contentField;
  for (uint32_t blocks = 0; blocks < kMaxBlocks && c.Running(); ++blocks) {
    if (pos + 3 > limit) return 0;
    const uint8_t* b = c.in.At(pos, 3);
    const uint32_t header = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16;
    const uint32_t type = header >> 1 & 3, size = header >> 3;
    if (type == 3 || size > (128u << 10)) return 0;
    pos += 3 + (type == 1 ? 1 : size);
    if (header & 1) {
      pos += checksum ? 4 : 0;
      return pos <= limit ? pos : 0;
    }
  }
  return 0;
}

bool FindZstd(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t end = ZstdFrameEnd(c, 0, limit);
  if (end == 0) {
    if (zr::le32(c.in.At(0, 4)) != 0xFD2FB528u) return false;
    r.Broken(0);
    return true;
  }
  for (uint32_t frames = 1; frames < 65536 && c.Running(); ++frames) {
    const uint64_t next = ZstdFrameEnd(c, end, limit);
    if (next == 0) break;
    end = next;
  }
  r.Measured(end);
  return true;
}

bool FindLz4(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 19);
  if (zr::le32(h) != 0x184D2204u) return false;
  const uint8_t flags = h[4], bd = h[5];
  if ((flags >> 6) != 1 || (flags & 0x02) || (bd & 0x8F) || (bd >> 4 & 7) < 4) return false;
  const bool blockChecksum = flags & 0x10, contentSize = flags & 0x08, contentChecksum = flags & 0x04,
             dictionary = flags & 0x01;
  const uint64_t maxBlock = uint64_t{1} << (8 + 2 * (bd >> 4 & 7));
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t pos = 6 + (contentSize ? 8 : 0) + (dictionary ? 4 : 0) + 1;
  for (uint32_t blocks = 0; blocks < kMaxBlocks && c.Running(); ++blocks) {
    if (pos + 4 > limit) break;
    const uint32_t word = zr::le32(c.in.At(pos, 4));
    pos += 4;
    if (word == 0) {
      pos += contentChecksum ? 4 : 0;
      if (pos > limit) break;
      r.Measured(pos);
      return true;
    }
    const uint64_t size = word & 0x7FFFFFFFu;
    if (size > maxBlock) break;
    pos += size + (blockChecksum ? 4 : 0);
  }
  r.Broken(pos > limit ? limit : pos);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kZstdSignatures[] = {{"\x28\xB5\x2F\xFD"sv, 0}};
constexpr Signature kLz4Signatures[] = {{"\x04\x22\x4D\x18"sv, 0}};
}  // namespace

extern const Format kZstdFormat{kFinderZstd, "Zstandard archive", FindZstd, kZstdSignatures};
extern const Format kLz4Format{kFinderLz4, "LZ4 archive", FindLz4, kLz4Signatures};

}  // namespace carving
