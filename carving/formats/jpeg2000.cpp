// JPEG 2000 files (JP2, JPX): boxes like QuickTime's atoms (BE u32 size, a
// four-character type, size 1 for a 64-bit size after it), starting with
// the 12-byte signature box "jP  " 0D 0A 87 0A and a file type box; the
// codestream box "jp2c" holds the picture. A box of size 0 runs to the end
// of the file, which nothing states: the default size then.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool BoxType(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

bool FindJpeg2000(FinderContext& c, Find& r) {
  static constexpr uint8_t kSignature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const uint8_t* h = c.in.At(0, 24);
  if (std::memcmp(h, kSignature, 12) != 0 || std::memcmp(h + 16, "ftyp", 4) != 0) return false;
  if (std::memcmp(h + 20, "jpx ", 4) == 0) r.extension = "jpx";
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 0;
  bool codestream = false;
  for (uint32_t boxes = 0; boxes < 65536 && at + 8 <= limit && c.Running(); ++boxes) {
    const uint8_t* b = c.in.At(at, 16);
    if (!BoxType(b + 4)) break;
    uint64_t size = zr::be32(b);
    if (size == 1) size = zr::be64(b + 8);
    if (size == 0) {
      r.Unknown();
      return true;
    }
    if (size < 8 || size > limit - at) break;
    if (std::memcmp(b + 4, "jp2c", 4) == 0) codestream = true;
    at += size;
  }
  if (codestream) r.Measured(at);
  else r.Broken(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kJpeg2000Signatures[] = {{"\0\0\0\x0CjP  \r\n\x87\n"sv, 0}};
}  // namespace

extern const Format kJpeg2000Format{kFinderJpeg2000, "JPEG 2000 image", FindJpeg2000, kJpeg2000Signatures};

}  // namespace carving
