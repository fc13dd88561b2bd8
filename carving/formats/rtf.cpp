// Rich Text Format: "{\rtf1" opens a group that the document's last "}"
// closes. Groups nest; "\{", "\}" and "\\" are escaped characters, and
// "\binN" is followed by N bytes of binary data that are not text. The
// file ends after the closing brace and a line end after it.
#include <algorithm>
#include <cstring>

#include "carving/format.h"

namespace carving {
namespace {

bool FindRtf(FinderContext& c, Find& r) {
  if (std::memcmp(c.in.At(0, 6), "{\\rtf1", 6) != 0) return false;
  const uint64_t limit = SearchLimit(c, r, c.defaultSize ? c.defaultSize : uint64_t{256} << 20);
  const uint32_t window = 32 * c.in.SectorSize();
  uint64_t depth = 0;
  bool escaped = false;
  uint64_t binary = 0;
  for (uint64_t base = 0; base < limit && c.Running(); base += window) {
    const uint8_t* p = c.in.At(base, window);
    const uint64_t reach = std::min<uint64_t>(window, limit - base);
    for (uint64_t i = 0; i < reach; ++i) {
      if (binary) {
        --binary;
        continue;
      }
      const uint8_t ch = p[i];
      if (ch == 0) {
        r.Broken(base + i);
        return true;
      }
      if (escaped) {
        escaped = false;
        // "\binN": N bytes of data follow the number (and one space).
        if (ch == 'b' && i + 3 < reach && std::memcmp(p + i, "bin", 3) == 0) {
          uint64_t n = 0, k = i + 3;
          while (k < reach && p[k] >= '0' && p[k] <= '9' && n < (1ull << 40)) n = n * 10 + (p[k++] - '0');
          if (k < reach && p[k] == ' ') ++k;
          binary = n;
          i = k - 1;
        }
        continue;
      }
      if (ch == '\\') escaped = true;
      else if (ch == '{') ++depth;
      else if (ch == '}' && depth && --depth == 0) {
        uint64_t end = base + i + 1;
        const uint8_t* after = c.in.At(end, 2);
        if (after[0] == '\r') ++end, ++after;
        if (*after == '\n') ++end;
        r.Footer(std::min(end, limit));
        return true;
      }
    }
  }
  r.Unknown();
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kRtfSignatures[] = {{"{\\rtf1"sv, 0}};
}  // namespace

extern const Format kRtfFormat{kFinderRtf, "Rich Text document", FindRtf, kRtfSignatures};

}  // namespace carving
