// Apple icon files (icns): "icns" and the file's length (BE u32 at 4), then
// elements of a four-letter type and a BE u32 length that counts its own
// 8-byte header. The elements must fill the stated length exactly.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindIcns(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 16);
  if (std::memcmp(h, "icns", 4) != 0) return false;
  const uint64_t length = zr::be32(h + 4);
  if (length < 16 || length > SearchLimit(c, r, kMaxFoundSize)) return false;
  uint64_t at = 8;
  for (uint32_t elements = 0; at + 8 <= length && elements < 4096 && c.Running(); ++elements) {
    const uint8_t* e = c.in.At(at, 8);
    for (int k = 0; k < 4; ++k)
      if (e[k] < 0x20 || e[k] > 0x7E) return false;
    const uint32_t size = zr::be32(e + 4);
    if (size < 8 || at + size > length) return false;
    at += size;
  }
  if (at != length) return false;
  r.Measured(length);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kIcnsSignatures[] = {{"icns"sv, 0}};
}  // namespace

extern const Format kIcnsFormat{kFinderIcns, "Apple icon", FindIcns, kIcnsSignatures};

}  // namespace carving
