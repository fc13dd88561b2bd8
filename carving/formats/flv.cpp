// Flash video (FLV): "FLV", version 1, flags, the header's length (BE u32 at
// 5, 9 for version 1), then a u32 that repeats the previous tag's size (0
// first) and tags: type (8 audio, 9 video, 18 script data), a 24-bit data
// size, a timestamp, a stream id of 0, the data, and again the u32 of the
// tag's size (11 + data). The file ends after the last tag whose trailing
// size agrees with it.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

uint32_t Be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

bool FindFlv(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 13);
  if (std::memcmp(h, "FLV\x01", 4) != 0 || (h[4] & 0xFA) != 0) return false;
  const uint32_t headerSize = zr::be32(h + 5);
  if (headerSize < 9 || headerSize > 1024 || zr::be32(c.in.At(headerSize, 4)) != 0) return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = headerSize + 4;
  uint32_t tags = 0;
  while (c.Running() && at + 11 <= limit) {
    const uint8_t* t = c.in.At(at, 11);
    const uint8_t type = t[0] & 0x1F;
    if ((type != 8 && type != 9 && type != 18) || Be24(t + 8) != 0) break;
    const uint64_t data = Be24(t + 1);
    const uint64_t next = at + 11 + data;
    if (next + 4 > limit || zr::be32(c.in.At(next, 4)) != 11 + data) break;
    at = next + 4;
    ++tags;
  }
  if (tags == 0) return false;
  // Nothing valid after the last tag: zeros or another file's bytes.
  r.Measured(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kFlvSignatures[] = {{"FLV\x01"sv, 0}};
}  // namespace

extern const Format kFlvFormat{kFinderFlv, "Flash video", FindFlv, kFlvSignatures};

}  // namespace carving
