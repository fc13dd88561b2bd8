// PCX pictures: a 128-byte header (0A, version 0/2/3/4/5, encoding 1,
// bits per pixel 1/2/4/8, the window xmin, ymin, xmax, ymax as LE u16 at
// 4-11, planes at 65, bytes per line at 66), then run-length rows: a byte
// of 0xC0 or more repeats the next byte (its low six bits) times, any other
// byte is itself. The rows end after bytes per line x planes x height
// decoded bytes; a version 5 picture of 8 bits in one plane then holds a
// 256-colour palette: 0C and 768 bytes.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindPcx(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 128);
  const uint8_t version = h[1], bits = h[3], planes = h[65];
  if (h[0] != 0x0A || (version != 0 && version != 2 && version != 3 && version != 4 && version != 5) || h[2] != 1 ||
      (bits != 1 && bits != 2 && bits != 4 && bits != 8) || planes == 0 || planes > 4)
    return false;
  const uint16_t xmin = zr::le16(h + 4), ymin = zr::le16(h + 6), xmax = zr::le16(h + 8), ymax = zr::le16(h + 10);
  const uint64_t line = zr::le16(h + 66);
  if (xmax < xmin || ymax < ymin || line == 0 || line % 2 || line * 8 < uint64_t{xmax - xmin + 1u} * bits) return false;
  const bool palette = version == 5 && bits == 8 && planes == 1;
  const uint64_t decoded = line * planes * (uint64_t{ymax} - ymin + 1);
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint32_t window = 32 * c.in.SectorSize();
  uint64_t at = 128, made = 0;
  while (made < decoded && at < limit && c.Running()) {
    const uint8_t* p = c.in.At(at, window);
    const uint64_t reach = std::min<uint64_t>(window - 1, limit - at);
    uint64_t i = 0;
    while (i < reach && made < decoded) {
      if (p[i] >= 0xC0) {
        made += p[i] & 0x3F;
        i += 2;
      } else {
        ++made;
        ++i;
      }
    }
    at += i;
  }
  if (made < decoded || at > limit) {
    r.Broken(std::min(at, limit));
    return true;
  }
  if (palette) {
    if (at + 769 > limit || c.in.At(at, 1)[0] != 0x0C) {
      r.Broken(at);
      return true;
    }
    at += 769;
  }
  r.Measured(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kPcxSignatures[] = {
    {"\x0A\x05\x01"sv, 0}, {"\x0A\x03\x01"sv, 0}, {"\x0A\x02\x01"sv, 0}, {"\x0A\x00\x01"sv, 0}, {"\x0A\x04\x01"sv, 0}};
}  // namespace

extern const Format kPcxFormat{kFinderPcx, "PCX picture", FindPcx, kPcxSignatures};

}  // namespace carving
