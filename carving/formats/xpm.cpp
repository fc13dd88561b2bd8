// X pixmaps (XPM 3): C source text, "/* XPM */" first, one static array of
// strings (values, colours, rows), closed by "};" and its line end.
#include <cstring>

#include "carving/format.h"

namespace carving {
namespace {

bool FindXpm(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 64);
  if (std::memcmp(h, "/* XPM */", 9) != 0 || !memmem(h, 64, "char", 4)) return false;
  const uint64_t limit = SearchLimit(c, r, c.defaultSize ? c.defaultSize : uint64_t{16} << 20);
  const uint64_t hit = SearchForward(c, 9, limit, "};", 2);
  if (hit == kNotFound) {
    r.Unknown();
    return true;
  }
  uint64_t end = hit + 2;
  const uint8_t* after = c.in.At(end, 2);
  if (after[0] == '\r') ++end, ++after;
  if (*after == '\n') ++end;
  r.Footer(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kXpmSignatures[] = {{"/* XPM */"sv, 0}};
}  // namespace

extern const Format kXpmFormat{kFinderXpm, "X pixmap", FindXpm, kXpmSignatures};

}  // namespace carving
