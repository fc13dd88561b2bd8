// ESRI shapefile (.shp): a 100-byte header, file code 9994 (BE) at 0, five
// zero words, the file length in 16-bit words (BE) at 24, version 1000 (LE)
// at 28, shape type (LE) at 32; then records, each a BE record number
// (1, 2, ...) and a BE content length in 16-bit words, and its content,
// which starts with the record's shape type. The records must fill the
// stated length exactly.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool KnownShapeType(uint32_t type) {
  switch (type) {
    case 0: case 1: case 3: case 5: case 8: case 11: case 13: case 15: case 18:
    case 21: case 23: case 25: case 28: case 31:
      return true;
    default:
      return false;
  }
}

bool FindShapefile(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 100);
  if (zr::be32(h) != 9994 || zr::le32(h + 28) != 1000 || !KnownShapeType(zr::le32(h + 32))) return false;
  for (int i = 4; i < 24; ++i)
    if (h[i] != 0) return false;
  const uint64_t stated = uint64_t{zr::be32(h + 24)} * 2;
  if (stated < 100) return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  if (stated > limit) {
    // Longer than the disk or the user's maximum: as far as the disk goes.
    r.Broken(limit);
    return true;
  }
  uint64_t at = 100;
  for (uint32_t number = 1; at < stated && c.Running(); ++number) {
    if (at + 12 > stated) break;
    const uint8_t* record = c.in.At(at, 12);
    const uint64_t length = uint64_t{zr::be32(record + 4)} * 2;
    if (zr::be32(record) != number || length < 4 || length > stated - at - 8 ||
        !KnownShapeType(zr::le32(record + 8)))
      break;
    at += 8 + length;
  }
  if (at == stated)
    r.Measured(stated);
  else
    r.Broken(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kShapefileSignatures[] = {{"\0\0\x27\x0a\0\0\0\0"sv, 0}};
}  // namespace

extern const Format kShapefileFormat{kFinderShapefile, "ESRI shapefile", FindShapefile, kShapefileSignatures};

}  // namespace carving
