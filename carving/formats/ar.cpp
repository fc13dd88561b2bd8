// Unix archives (ar: static libraries, Debian packages): "!<arch>\n", then
// members of a 60-byte header (name, dates, owner, mode, the size in
// decimal at 48, "`\n" at 58) and their data, padded to an even length. No
// mark ends the archive: it ends after the last member whose header is one.
// A first member "debian-binary" makes it a Debian package.
#include <cctype>
#include <cstring>

#include "carving/format.h"

namespace carving {
namespace {

bool FindAr(FinderContext& c, Find& r) {
  if (std::memcmp(c.in.At(0, 8), "!<arch>\n", 8) != 0) return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 8;
  uint32_t members = 0;
  while (at + 60 <= limit && members < (1u << 20) && c.Running()) {
    const uint8_t* h = c.in.At(at, 60);
    if (h[58] != '`' || h[59] != '\n') break;
    uint64_t size = 0;
    int digits = 0;
    for (int i = 48; i < 58 && std::isdigit(h[i]); ++i, ++digits) size = size * 10 + static_cast<uint64_t>(h[i] - '0');
    if (digits == 0) break;
    if (members == 0) r.extension = std::memcmp(h, "debian-binary", 13) == 0 ? "deb" : "a";
    const uint64_t next = at + 60 + size + (size & 1);
    if (next > limit) {
      r.Broken(at);
      return true;
    }
    at = next;
    ++members;
  }
  if (members == 0) return false;
  r.Measured(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kArSignatures[] = {{"!<arch>\n"sv, 0}};
}  // namespace

extern const Format kArFormat{kFinderAr, "Unix archive", FindAr, kArSignatures};

}  // namespace carving
