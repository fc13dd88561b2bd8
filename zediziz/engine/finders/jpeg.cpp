// JPEG: SOI FF D8, then marker segments (FF xx + big-endian length that
// counts itself). After each start of scan (FF DA) entropy-coded data run
// until the next marker that is neither a stuffed FF 00 nor a restart
// marker (FF D0..D7); progressive and multi-scan files put tables and
// further scans between them, and the image ends with FF D9. Embedded JPEGs
// (EXIF thumbnails and previews) sit inside APPn segments and are passed
// with them. Any frame type is measured: baseline, extended, progressive,
// lossless, and the arithmetic-coded ones.
//
// A marker that cannot occur at that point ends the walk: the file was cut
// there (or overwritten), and the size up to that point is kept, not exact.
#include <cstring>

#include "engine/byte_order.h"
#include "zediziz/engine/finders/finders.h"

namespace zz {
namespace {
bool IsFrame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
// Markers with a length that may appear between the header and the end.
bool IsSegment(uint8_t m) {
  return IsFrame(m) || m == 0xC4 || m == 0xCC || m == 0xDA || m == 0xDB || m == 0xDC || m == 0xDD ||
         m == 0xDE || m == 0xDF || m == 0xFE || (m >= 0xE0 && m <= 0xEF);
}
}  // namespace

bool FindJpeg(FinderContext& c, SignatureRecord& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint8_t* h = c.in.At(0, 6);
  if (h[0] != 0xFF || h[1] != 0xD8 || h[2] != 0xFF || !IsSegment(h[3])) return false;

  uint64_t position = 2;
  bool frame = false, scan = false;
  const uint32_t window = 32 * c.in.SectorSize();
  while (c.Running()) {
    if (position + 4 > limit) break;
    const uint8_t* m = c.in.At(position, 4);
    if (m[0] != 0xFF) break;
    uint8_t marker = m[1];
    // Fill bytes (FF FF ...) may precede a marker.
    if (marker == 0xFF) {
      ++position;
      continue;
    }
    if (marker == 0xD9) {
      if (!scan) break;
      SetExact(r, position + 2);
      return true;
    }
    if (!IsSegment(marker)) break;
    const uint64_t length = zr::be16(m + 2);
    if (length < 2) break;
    if (IsFrame(marker)) frame = true;
    position += 2 + length;
    if (marker != 0xDA) continue;
    if (!frame) break;
    scan = true;
    // Entropy-coded data: find the next marker.
    bool found = false;
    while (!found && position < limit && c.Running()) {
      const uint8_t* p = c.in.At(position, window);
      const uint64_t reach = std::min<uint64_t>(window, limit - position);
      uint64_t i = 0;
      while (i + 1 < reach) {
        const void* hit = std::memchr(p + i, 0xFF, static_cast<size_t>(reach - 1 - i));
        if (!hit) {
          i = reach - 1;
          break;
        }
        i = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
        const uint8_t next = p[i + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
          ++i;
          continue;
        }
        found = true;
        break;
      }
      position += i;
      if (reach <= 1) break;
    }
    if (!found) break;
  }
  // Cut short or damaged: what was walked, not exact.
  if (!scan) return frame;
  r.SetFoundSize(static_cast<uint32_t>(std::min(position, kMaxFoundSize)));
  r.SetSizeExact(0);
  return true;
}

}  // namespace zz
