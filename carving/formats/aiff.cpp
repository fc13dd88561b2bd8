// AIFF and AIFF-C: an IFF "FORM" whose big-endian size (at 4) counts what
// follows it, the form type "AIFF" or "AIFC" at 8, then chunks (four
// printable letters, a big-endian size, the data padded to an even length).
// Real files hold a "COMM" chunk (the sound's format) near the start; plain
// text that happens to hold "FORM" has neither the form type nor the chunks.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool ChunkId(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

bool FindAiff(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 12);
  if (std::memcmp(p, "FORM", 4) != 0) return false;
  const bool compressed = std::memcmp(p + 8, "AIFC", 4) == 0;
  if (!compressed && std::memcmp(p + 8, "AIFF", 4) != 0) return false;
  const uint64_t formEnd = uint64_t{zr::be32(p + 4)} + 8;
  // The form type and a COMM chunk (18 bytes at least) need 12 + 26 bytes.
  if (formEnd < 38) return false;
  r.extension = compressed ? "aifc" : "aif";
  const uint64_t limit = std::min(SearchLimit(c, r, kMaxFoundSize), formEnd);
  uint64_t at = 12;
  bool common = false;
  for (uint32_t chunks = 0; at + 8 <= limit && chunks < 4096 && c.Running(); ++chunks) {
    const uint8_t* h = c.in.At(at, 8);
    if (!ChunkId(h)) break;
    const uint64_t size = zr::be32(h + 4);
    if (std::memcmp(h, "COMM", 4) == 0) {
      // 18 bytes, or 22 and a compression name of up to 255 letters (AIFC).
      if (size < 18 || size > 300) return false;
      common = true;
    }
    if (at + 8 + size > formEnd) {
      at = formEnd + 2;  // a chunk that leaves its form: the walk fails here
      break;
    }
    at += 8 + size + (size & 1);
  }
  // Only a sound whose format is stated is a sound.
  if (!common) return false;
  // The chunks fill the form exactly (the last one's pad byte may be left out).
  if (at == formEnd || at == formEnd + 1) {
    if (formEnd > c.in.BytesToDiskEnd()) r.Broken(c.in.BytesToDiskEnd());
    else r.Measured(formEnd);
  } else {
    r.Broken(std::min(at, formEnd));
  }
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kAiffSignatures[] = {{"FORM"sv, 0}, {"AIFF"sv, 8}, {"AIFC"sv, 8}};
}  // namespace

extern const Format kAiffFormat{kFinderAiff, "AIFF audio", FindAiff, kAiffSignatures};

}  // namespace carving
