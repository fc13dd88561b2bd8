// Apple Core Audio Format (CAF): "caff", version 1, flags 0, then chunks of
// a four-letter type and a BE 64-bit size (not counting the 12-byte chunk
// header); "desc" comes first. A "data" chunk of size -1 runs to the end of
// the file, which nothing states: the default size then.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindCaf(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 20);
  if (std::memcmp(h, "caff\0\1\0\0desc", 12) != 0 || zr::be64(h + 12) != 32) return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 8;
  uint32_t chunks = 0;
  for (; at + 12 <= limit && chunks < 4096 && c.Running(); ++chunks) {
    const uint8_t* k = c.in.At(at, 12);
    bool letters = true;
    for (int i = 0; i < 4; ++i) letters = letters && k[i] >= 0x20 && k[i] <= 0x7E;
    if (!letters) break;
    const uint64_t size = zr::be64(k + 4);
    if (size == UINT64_MAX && std::memcmp(k, "data", 4) == 0) {
      r.Unknown();
      return true;
    }
    if (size > limit - at - 12) {
      r.Broken(at);
      return true;
    }
    at += 12 + size;
  }
  r.Measured(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kCafSignatures[] = {{"caff\0\1\0\0"sv, 0}};
}  // namespace

extern const Format kCafFormat{kFinderCaf, "Core Audio file", FindCaf, kCafSignatures};

}  // namespace carving
