// Colour profiles (ICC): the profile's size (BE u32 at 0), "acsp" at 36, a
// tag count at 128 and 12-byte tag entries (signature, offset, size); the
// tags lie inside the stated size.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindIcc(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 132);
  const uint32_t size = zr::be32(h), tags = zr::be32(h + 128);
  if (std::memcmp(h + 36, "acsp", 4) != 0 || size < 132 || tags > 1024 || 132 + 12ull * tags > size) return false;
  if (size > SearchLimit(c, r, kMaxFoundSize)) return false;
  for (uint32_t i = 0; i < tags; ++i) {
    const uint8_t* t = c.in.At(132 + 12ull * i, 12);
    if (uint64_t{zr::be32(t + 4)} + zr::be32(t + 8) > size) return false;
  }
  r.Measured(size);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kIccSignatures[] = {{"acsp"sv, 36}};
}  // namespace

extern const Format kIccFormat{kFinderIcc, "Colour profile", FindIcc, kIccSignatures};

}  // namespace carving
