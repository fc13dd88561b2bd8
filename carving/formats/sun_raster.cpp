// Sun raster pictures: magic 59 A6 6A 95, then big-endian width, height,
// depth (1, 8, 24 or 32), the image data's length (0 in old files of type
// 0), the type (0 old, 1 standard, 2 run-length, 3 RGB), the colour map
// type (0-2) and the colour map's length; the file is the 32-byte header,
// the map and the data. Old files with length 0: rows of width x depth
// bits padded to 16 bits.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindSunRaster(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 32);
  if (zr::be32(h) != 0x59A66A95u) return false;
  const uint64_t width = zr::be32(h + 4), height = zr::be32(h + 8), depth = zr::be32(h + 12);
  uint64_t length = zr::be32(h + 16);
  const uint32_t type = zr::be32(h + 20), mapType = zr::be32(h + 24), mapLength = zr::be32(h + 28);
  if (width == 0 || height == 0 || width > 100000 || height > 100000 || (depth != 1 && depth != 8 && depth != 24 && depth != 32) ||
      type > 5 || mapType > 2 || mapLength > (1u << 24))
    return false;
  if (length == 0) {
    if (type == 2) {  // run-length data states no length
      r.Unknown();
      return true;
    }
    length = (width * depth + 15) / 16 * 2 * height;
  }
  const uint64_t end = 32 + mapLength + length;
  if (end > SearchLimit(c, r, kMaxFoundSize)) r.Broken(c.in.BytesToDiskEnd());
  else r.Stated(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kSunRasterSignatures[] = {{"\x59\xA6\x6A\x95"sv, 0}};
}  // namespace

extern const Format kSunRasterFormat{kFinderSunRaster, "Sun raster picture", FindSunRaster, kSunRasterSignatures};

}  // namespace carving
