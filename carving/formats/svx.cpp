// Amiga 8SVX sound: an IFF "FORM" (its BE size at 4) of type "8SVX" at 8,
// chunks of four printable letters and a BE size, padded to even; a "VHDR"
// chunk (20 bytes: sample counts, rate, octaves, compression, volume) comes
// first. The chunks must fill the form.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindSvx(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 24);
  if (std::memcmp(h, "FORM", 4) != 0 || std::memcmp(h + 8, "8SVX", 4) != 0 || std::memcmp(h + 12, "VHDR", 4) != 0 ||
      zr::be32(h + 16) != 20)
    return false;
  const uint64_t formEnd = uint64_t{zr::be32(h + 4)} + 8;
  const uint64_t limit = std::min(SearchLimit(c, r, kMaxFoundSize), formEnd);
  uint64_t at = 12;
  for (uint32_t chunks = 0; at + 8 <= limit && chunks < 4096 && c.Running(); ++chunks) {
    const uint8_t* k = c.in.At(at, 8);
    for (int i = 0; i < 4; ++i)
      if (k[i] < 0x20 || k[i] > 0x7E) return r.Broken(at), true;
    const uint64_t size = zr::be32(k + 4);
    at += 8 + size + (size & 1);
  }
  if ((at == formEnd || at == formEnd + 1) && formEnd <= c.in.BytesToDiskEnd()) r.Measured(formEnd);
  else r.Broken(std::min(at, limit));
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kSvxSignatures[] = {{"8SVXVHDR"sv, 8}};
}  // namespace

extern const Format kSvxFormat{kFinderSvx, "Amiga 8SVX sound", FindSvx, kSvxSignatures};

}  // namespace carving
