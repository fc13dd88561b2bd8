// PDF: only a linearized file states its length up front, in the
// linearization dictionary of its first object: "/Linearized 1 /L <length>".
#include <cstring>

#include "zediziz/engine/finders/finders.h"

namespace zz {

bool FindPdf(FinderContext& c, SignatureRecord& r) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint8_t* p = c.in.At(0, sectorSize);
  if (std::memcmp(p, "%PDF", 4) != 0 || std::memcmp(p + 4, "-1.", 3) != 0) return false;
  if (sectorSize <= 262) return false;
  const uint32_t searchEnd = sectorSize - 262;
  static constexpr char kLinearized[] = "/Linearized";
  constexpr uint32_t kLinearizedLength = sizeof kLinearized - 1;
  for (uint32_t at = 0; at < searchEnd; ++at) {
    if (std::memcmp(p + at, kLinearized, kLinearizedLength) != 0) continue;
    for (uint32_t l = at + kLinearizedLength; l + 3 < 200; ++l) {
      if (p[l] != '/' || p[l + 1] != 'L' || p[l + 2] != ' ') continue;
      uint32_t value = 0;
      uint32_t digits = 0;
      for (uint32_t d = l + 3; d < sectorSize && p[d] >= '0' && p[d] <= '9'; ++d, ++digits)
        value = value * 10 + static_cast<uint32_t>(p[d] - '0');  // low 32 bits, wrapping
      if (digits == 0 || value == 0) continue;
      r.SetFoundSize(value);
      return true;
    }
    break;
  }
  return false;
}

}  // namespace zz
