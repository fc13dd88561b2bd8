// SGI pictures (RGB, BW, SGI): magic 01 DA, storage (0 verbatim, 1
// run-length), bytes per channel (1 or 2), dimension (1-3), then width,
// height and channels as BE u16, in a 512-byte header. Verbatim data is
// width x height x channels x bytes per channel after the header; run-length
// data has a table of row offsets and a table of row lengths (BE u32 each,
// height x channels entries) after the header, and ends with its furthest row.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindSgi(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 512);
  const uint8_t storage = h[2], bytes = h[3];
  const uint16_t dimension = zr::be16(h + 4);
  const uint64_t width = zr::be16(h + 6), height = zr::be16(h + 8), channels = zr::be16(h + 10);
  if (zr::be16(h) != 0x01DA || storage > 1 || (bytes != 1 && bytes != 2) || dimension < 1 || dimension > 3 ||
      width == 0 || height == 0 || channels == 0 || channels > 4)
    return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t end = 0;
  if (storage == 0) {
    end = 512 + width * height * channels * bytes;
  } else {
    const uint64_t rows = height * channels;
    end = 512 + rows * 8;
    for (uint64_t i = 0; i < rows && c.Running(); ++i) {
      const uint64_t offset = zr::be32(c.in.At(512 + 4 * i, 4)), length = zr::be32(c.in.At(512 + 4 * (rows + i), 4));
      if (offset < 512 + rows * 8 || offset + length > limit) return false;
      end = std::max(end, offset + length);
    }
  }
  r.extension = "sgi";
  if (end > limit) r.Broken(c.in.BytesToDiskEnd());
  else if (storage == 0) r.Stated(end);  // verbatim: the sides alone say
  else r.Measured(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kSgiSignatures[] = {{"\x01\xDA"sv, 0}};
}  // namespace

extern const Format kSgiFormat{kFinderSgi, "SGI picture", FindSgi, kSgiSignatures};

}  // namespace carving
