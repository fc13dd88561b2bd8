// Photoshop images (PSD, and PSB for large documents): "8BPS", version 1
// (PSD) or 2 (PSB), six reserved zero bytes, channels (1-56), height and
// width, depth (1, 8, 16 or 32), colour mode; then four sections, each its
// length first: colour mode data (u32), image resources (u32), layers and
// masks (u32, u64 in PSB), and the merged image: a compression word, then
// raw samples (channels x height x width x depth / 8) or, for RLE, one byte
// count per row and channel (u16, u32 in PSB) and the rows those counts sum to.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindPsd(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 26);
  if (std::memcmp(h, "8BPS", 4) != 0) return false;
  const uint16_t version = zr::be16(h + 4);
  if (version != 1 && version != 2) return false;
  for (int i = 6; i < 12; ++i)
    if (h[i] != 0) return false;
  const uint64_t channels = zr::be16(h + 12), height = zr::be32(h + 14), width = zr::be32(h + 18);
  const uint16_t depth = zr::be16(h + 22);
  if (channels == 0 || channels > 56 || height == 0 || width == 0 || height > 300000 || width > 300000 ||
      (depth != 1 && depth != 8 && depth != 16 && depth != 32))
    return false;
  const bool big = version == 2;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 26;
  for (int section = 0; section < 3; ++section) {
    const uint8_t* p = c.in.At(at, 8);
    const uint64_t length = (section == 2 && big) ? zr::be64(p) : zr::be32(p);
    at += (section == 2 && big ? 8 : 4) + length;
    if (at > limit) return false;
  }
  const uint16_t compression = zr::be16(c.in.At(at, 2));
  at += 2;
  const uint64_t rows = channels * height;
  if (compression == 0) {
    at += (rows * width * depth + 7) / 8;
  } else if (compression == 1) {
    const uint32_t width1 = big ? 4 : 2;
    uint64_t data = 0;
    for (uint64_t row = 0; row < rows && c.Running(); ++row) {
      const uint8_t* p = c.in.At(at + row * width1, width1);
      data += big ? zr::be32(p) : zr::be16(p);
    }
    at += rows * width1 + data;
  } else {
    // ZIP-compressed merged data states no length.
    r.Unknown();
    return true;
  }
  if (at > limit) {
    r.Broken(limit);
    return true;
  }
  if (big) r.extension = "psb";
  r.Stated(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kPsdSignatures[] = {{"8BPS"sv, 0}};
}  // namespace

extern const Format kPsdFormat{kFinderPsd, "Photoshop image", FindPsd, kPsdSignatures};

}  // namespace carving
