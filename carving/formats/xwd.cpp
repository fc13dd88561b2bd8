// X window dumps (XWD, version 7): big-endian 32-bit fields: the header's
// size (at 0, the fixed 100 bytes and the window's name), version 7 (at 4),
// the pixmap format (0-2), depth (1-32), width and height (16, 20), bytes
// per line (48) and the colour count (76). The file is the header, 12 bytes
// per colour and the rows.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindXwd(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 100);
  const uint32_t header = zr::be32(h), format = zr::be32(h + 8), depth = zr::be32(h + 12);
  const uint64_t width = zr::be32(h + 16), height = zr::be32(h + 20), line = zr::be32(h + 48), colours = zr::be32(h + 76);
  if (header < 100 || header > 4096 || zr::be32(h + 4) != 7 || format > 2 || depth == 0 || depth > 32 || width == 0 ||
      height == 0 || width > 65535 || height > 65535 || line * 8 < width || colours > 65536)
    return false;
  const uint64_t end = header + colours * 12 + line * height * (format == 2 ? 1 : depth);
  if (end > SearchLimit(c, r, kMaxFoundSize)) r.Broken(c.in.BytesToDiskEnd());
  else r.Stated(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kXwdSignatures[] = {{"\0\0\0\x07"sv, 4}};
}  // namespace

extern const Format kXwdFormat{kFinderXwd, "X window dump", FindXwd, kXwdSignatures};

}  // namespace carving
