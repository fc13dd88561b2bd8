// PNG: 8-byte signature, IHDR (length 13), then chunks of a big-endian
// length, a four-letter type, the data and a CRC, up to IEND.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {
bool Letter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
}  // namespace

bool FindPng(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 33);
  static constexpr uint8_t kIhdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (std::memcmp(h + 8, kIhdr, 8) != 0) return false;
  const uint32_t width = zr::be32(h + 16), height = zr::be32(h + 20);
  const uint8_t depth = h[24], colour = h[25];
  if (width < 1 || width > 0x7FFFFFFF || height < 1 || height > 0x7FFFFFFF) return false;
  if (depth == 0 || depth > 16 || (depth != 1 && depth % 2 != 0)) return false;
  if (colour != 0 && colour != 2 && colour != 3 && colour != 4 && colour != 6) return false;
  if (h[26] != 0 || h[27] != 0 || h[28] > 1) return false;

  const uint64_t limit = std::min(c.in.BytesToDiskEnd(), kMaxFoundSize);
  uint64_t offset = 33;
  while (c.Running()) {
    const uint8_t* chunk = c.in.At(offset, 8);
    const uint32_t length = zr::be32(chunk);
    if (length & 0x80000000u) break;
    if (!Letter(chunk[4]) || !Letter(chunk[5]) || !Letter(chunk[6]) || !Letter(chunk[7])) break;
    const uint64_t next = offset + uint64_t{length} + 12;
    if (next > limit) break;  // a chunk cannot run past the disk end
    offset = next;
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) break;
  }
  const uint32_t size = static_cast<uint32_t>(offset);
  SetExact(r, size);
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature PngSignatures[] = {{"\x89\x50\x4e\x47\x0d\x0a\x1a\x0a"sv, 0}};
}  // namespace
extern const Format kPngFormat{kFinderPng, "PNG image", FindPng, PngSignatures};
}  // namespace carving
