// GIF: 13-byte header with an optional global colour table, then blocks
// until the trailer 0x3B: extensions (0x21) and images (0x2C), whose data
// come in sub-blocks of one size byte plus that many bytes, ended by a zero.
#include "carving/format.h"

namespace carving {
namespace {
uint64_t ColourTable(uint8_t packed) { return (packed & 0x80) ? 3ull << ((packed & 7) + 1) : 0; }
}  // namespace

bool FindGif(FinderContext& c, Find& r) {
  // Past the disk end every byte reads as zero, which the walk would take for
  // one-byte blocks forever: it stops there.
  const uint64_t limit = std::min(c.in.BytesToDiskEnd(), kMaxFoundSize);
  uint64_t d = 13 + ColourTable(c.in.At(10, 1)[0]);
  auto skipSubBlocks = [&] {
    while (d < limit && c.Running()) {
      const uint8_t size = c.in.At(d, 1)[0];
      d += 1 + uint64_t{size};
      if (size == 0) break;
    }
  };
  while (c.Running() && d < limit) {
    const uint8_t block = c.in.At(d, 1)[0];
    if (block == 0x3B) {
      ++d;
      break;
    }
    if (block == 0x00) {
      ++d;
    } else if (block == 0x21) {
      d += 2;
      skipSubBlocks();
    } else if (block == 0x2C) {
      const uint8_t packed = c.in.At(d + 9, 1)[0];
      d += 10 + ColourTable(packed) + 1;
      skipSubBlocks();
    } else {
      break;
    }
  }
  r.Estimate(std::min(d, limit));
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature GifSignatures[] = {{"GIF87a"sv, 0}, {"GIF89a"sv, 0}};
}  // namespace
extern const Format kGifFormat{kFinderGif, "GIF image", FindGif, GifSignatures};
}  // namespace carving
