// FITS (astronomy and science pictures): 2880-byte blocks of 80-character
// header cards, "SIMPLE  =" first, "BITPIX" (8, 16, 32, 64, -32, -64),
// "NAXIS" and "NAXISn", ended by the card "END"; the data (|BITPIX| / 8 x
// the product of the axes) follows in whole blocks. Extensions that follow
// ("XTENSION=") are walked the same way, with PCOUNT and GCOUNT.
#include <cstdlib>
#include <cstring>
#include <string>

#include "carving/format.h"

namespace carving {
namespace {

constexpr uint64_t kBlock = 2880;

// The header and data of the unit at `at`; 0 when it is none.
uint64_t UnitEnd(FinderContext& c, uint64_t at, uint64_t limit, bool primary) {
  long long bitpix = 0, axes = -1, pcount = 0, gcount = 1;
  long long axis[1000] = {};
  for (uint64_t card = 0; card < 36 * 1000 && c.Running(); ++card) {
    const uint64_t position = at + card * 80;
    if (position + 80 > limit) return 0;
    const char* p = reinterpret_cast<const char*>(c.in.At(position, 80));
    if (card == 0 && std::memcmp(p, primary ? "SIMPLE  = " : "XTENSION= ", 10) != 0) return 0;
    for (int k = 0; k < 8; ++k)
      if (p[k] < 0x20 || p[k] > 0x7E) return 0;
    const std::string key(p, 8), value(p + 10, 70);
    auto number = [&] { return std::strtoll(value.c_str(), nullptr, 10); };
    if (key == "BITPIX  ") bitpix = number();
    else if (key == "NAXIS   ") axes = number();
    else if (key.compare(0, 5, "NAXIS") == 0) {
      const long long n = std::atoll(key.substr(5).c_str());
      if (n >= 1 && n < 1000) axis[n] = number();
    } else if (key == "PCOUNT  ") pcount = number();
    else if (key == "GCOUNT  ") gcount = number();
    else if (key == "END     ") {
      if (axes < 0 || axes > 999 || (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 && bitpix != -64))
        return 0;
      uint64_t data = axes ? 1 : 0;
      for (long long n = 1; n <= axes; ++n) {
        if (axis[n] < 0 || axis[n] > (1ll << 32)) return 0;
        data *= static_cast<uint64_t>(axis[n]);
        if (data > (1ull << 44)) return 0;
      }
      if (pcount < 0 || gcount < 0 || pcount > (1ll << 40) || gcount > (1ll << 20)) return 0;
      data = (static_cast<uint64_t>(std::llabs(bitpix)) / 8) * static_cast<uint64_t>(gcount) * (data + static_cast<uint64_t>(pcount));
      const uint64_t header = (card * 80 + 80 + kBlock - 1) / kBlock * kBlock;
      return at + header + (data + kBlock - 1) / kBlock * kBlock;
    }
  }
  return 0;
}

bool FindFits(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t end = UnitEnd(c, 0, limit, true);
  if (end == 0 || end > limit) return false;
  for (int units = 0; units < 1000 && c.Running(); ++units) {
    const uint64_t next = UnitEnd(c, end, limit, false);
    if (next == 0 || next > limit) break;
    end = next;
  }
  r.Stated(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kFitsSignatures[] = {{"SIMPLE  ="sv, 0}};
}  // namespace

extern const Format kFitsFormat{kFinderFits, "FITS picture", FindFits, kFitsSignatures};

}  // namespace carving
