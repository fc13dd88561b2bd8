// DirectDraw surfaces (DDS): "DDS ", a 124-byte header (its size at 4,
// flags, height at 12, width at 16, pitch or linear size, depth, mipmap
// count at 28), the pixel format at 76 (flags at 80, FourCC at 84, bits per
// pixel at 88); "DX10" adds a 20-byte header (array size at 140). Each
// mipmap level halves the sides: block-compressed formats store 4x4 blocks
// of 8 bytes (DXT1, BC4) or 16 (the others), uncompressed ones bits per
// pixel x width x height. Cube maps hold six faces.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindDds(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 148);
  if (std::memcmp(h, "DDS ", 4) != 0 || zr::le32(h + 4) != 124 || zr::le32(h + 76) != 32) return false;
  uint64_t height = zr::le32(h + 12), width = zr::le32(h + 16);
  const uint32_t mipmaps = std::max<uint32_t>(1, zr::le32(h + 28)), formatFlags = zr::le32(h + 80);
  const uint32_t caps2 = zr::le32(h + 112);
  if (width == 0 || height == 0 || width > 65536 || height > 65536 || mipmaps > 17) return false;
  uint64_t header = 128, block = 0, bits = 0, layers = (caps2 & 0x200) ? 6 : 1;
  if (formatFlags & 4) {  // FourCC
    const uint8_t* code = h + 84;
    if (std::memcmp(code, "DXT1", 4) == 0 || std::memcmp(code, "BC4U", 4) == 0 || std::memcmp(code, "ATI1", 4) == 0) block = 8;
    else if (std::memcmp(code, "DXT2", 4) == 0 || std::memcmp(code, "DXT3", 4) == 0 || std::memcmp(code, "DXT4", 4) == 0 ||
             std::memcmp(code, "DXT5", 4) == 0 || std::memcmp(code, "ATI2", 4) == 0 || std::memcmp(code, "BC5U", 4) == 0)
      block = 16;
    else if (std::memcmp(code, "DX10", 4) == 0) {
      header += 20;
      const uint32_t format = zr::le32(h + 128), array = std::max<uint32_t>(1, zr::le32(h + 140));
      if (array > 2048) return false;
      layers *= array;
      if (format >= 70 && format <= 84) block = (format >= 71 && format <= 73) || (format >= 79 && format <= 81) ? 8 : 16;
      else if (format >= 94 && format <= 99) block = 16;
      else if (format == 28 || format == 87 || format == 88 || format == 91) bits = 32;
      else return false;
    } else {
      return false;
    }
  } else {
    bits = zr::le32(h + 88);
    if (bits == 0 || bits > 128 || bits % 8) return false;
  }
  uint64_t data = 0;
  for (uint32_t level = 0; level < mipmaps; ++level) {
    data += block ? std::max<uint64_t>(1, (width + 3) / 4) * std::max<uint64_t>(1, (height + 3) / 4) * block
                  : width * height * bits / 8;
    width = std::max<uint64_t>(1, width / 2);
    height = std::max<uint64_t>(1, height / 2);
  }
  const uint64_t end = header + data * layers;
  if (end > SearchLimit(c, r, kMaxFoundSize)) r.Broken(c.in.BytesToDiskEnd());
  else r.Stated(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kDdsSignatures[] = {{"DDS |"sv, 0}};
}  // namespace

extern const Format kDdsFormat{kFinderDds, "DirectDraw surface", FindDds, kDdsSignatures};

}  // namespace carving
