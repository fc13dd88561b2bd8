// Microsoft cabinet archives: "MSCF", four reserved zero bytes, the
// cabinet's whole size (LE u32 at 8), reserved 0 at 12, the offset of the
// first file entry (at 16), reserved 0 at 20, version 1.3 (minor 3 at 24,
// major 1 at 25), folder and file counts (at 26 and 28).
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindCab(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 36);
  if (std::memcmp(h, "MSCF\0\0\0\0", 8) != 0 || zr::le32(h + 12) != 0 || zr::le32(h + 20) != 0) return false;
  const uint32_t size = zr::le32(h + 8), files = zr::le32(h + 16);
  if (h[25] != 1 || h[24] != 3 || zr::le16(h + 26) == 0 || zr::le16(h + 28) == 0 || files < 36 || files >= size)
    return false;
  if (size > SearchLimit(c, r, kMaxFoundSize)) {
    r.Broken(c.in.BytesToDiskEnd());
    return true;
  }
  r.Stated(size);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kCabSignatures[] = {{"MSCF\0\0\0\0"sv, 0}};
}  // namespace

extern const Format kCabFormat{kFinderCab, "Cabinet archive", FindCab, kCabSignatures};

}  // namespace carving
