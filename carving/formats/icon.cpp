// Windows icons and cursors (ICO, CUR): a 6-byte header (reserved 0, type 1
// for icons or 2 for cursors, the number of images), one 16-byte directory
// entry per image (width, height, colours, reserved, planes or hot spot,
// bits or hot spot, the image's size at 8, its offset at 12), then the
// images: each a PNG or a bitmap information header (40 bytes). The file
// ends with the furthest image. Any image size: the directory says.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint32_t kMaxImages = 256;

bool FindIcon(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 6);
  const uint16_t type = zr::le16(h + 2), count = zr::le16(h + 4);
  if (zr::le16(h) != 0 || (type != 1 && type != 2) || count == 0 || count > kMaxImages) return false;
  const uint32_t directoryEnd = 6 + 16u * count;
  std::vector<uint8_t> directory(directoryEnd);
  std::memcpy(directory.data(), c.in.At(0, directoryEnd), directoryEnd);
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t end = directoryEnd;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = directory.data() + 6 + 16 * i;
    const uint32_t size = zr::le32(e + 8), offset = zr::le32(e + 12);
    // Icons: reserved byte 0, one plane (or none) and a usual colour depth.
    if (e[3] != 0 || size < 40 || offset < directoryEnd) return false;
    if (type == 1 && (zr::le16(e + 4) > 1 || zr::le16(e + 6) > 32)) return false;
    const uint64_t imageEnd = uint64_t{offset} + size;
    if (imageEnd > limit) return false;
    const uint8_t* image = c.in.At(offset, 8);
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    if (std::memcmp(image, kPng, 8) != 0 && zr::le32(image) != 40) return false;
    end = std::max(end, imageEnd);
  }
  if (type == 2) r.extension = "cur";
  r.Measured(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kIconSignatures[] = {{"\0\0\1\0"sv, 0}, {"\0\0\2\0"sv, 0}};
}  // namespace

extern const Format kIconFormat{kFinderIcon, "Windows icon or cursor", FindIcon, kIconSignatures};

}  // namespace carving
