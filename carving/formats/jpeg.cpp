// JPEG: SOI FF D8, then marker segments (FF xx + big-endian length that
// counts itself). After each start of scan (FF DA) entropy-coded data run
// until the next marker that is neither a stuffed FF 00 nor a restart
// marker (FF D0..D7); progressive and multi-scan files put tables and
// further scans between them, and the image ends with FF D9. Embedded JPEGs
// (EXIF thumbnails and previews) sit inside APPn segments and are passed
// with them. Any frame type is measured: baseline, extended, progressive,
// lossless, and the arithmetic-coded ones.
//
// Cameras that write a Multi-Picture file (APP2 "MPF") put further images
// (a large preview, a second view) after the first image's end; the MP
// index in that segment gives their offsets and sizes from the segment's
// TIFF header, and the file ends after the last of them.
//
// A marker that cannot occur at that point ends the walk: the file was cut
// there (or overwritten), and the size up to that point is kept, not exact.
#include <cstring>
#include <vector>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {
bool IsFrame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
// Markers with a length that may appear between the header and the end.
bool IsSegment(uint8_t m) {
  return IsFrame(m) || m == 0xC4 || m == 0xCC || m == 0xDA || m == 0xDB || m == 0xDC || m == 0xDD ||
         m == 0xDE || m == 0xDF || m == 0xFE || (m >= 0xE0 && m <= 0xEF);
}
// The end of the last image an MPF segment lists, from the file's start;
// 0 when the segment holds no usable index. tiff: the segment's TIFF header.
uint64_t MpfEnd(FinderContext& c, uint64_t tiff, uint64_t segmentEnd) {
  if (tiff + 8 > segmentEnd) return 0;
  const uint64_t bytes = std::min<uint64_t>(segmentEnd - tiff, 4096);
  std::vector<uint8_t> t(c.in.At(tiff, static_cast<uint32_t>(bytes)), c.in.At(tiff, static_cast<uint32_t>(bytes)) + bytes);
  const bool big = t[0] == 'M';
  if (!(t[0] == 'M' && t[1] == 'M') && !(t[0] == 'I' && t[1] == 'I')) return 0;
  auto u16 = [&](uint64_t at) -> uint32_t { return at + 2 <= bytes ? (big ? zr::be16(&t[at]) : zr::le16(&t[at])) : 0; };
  auto u32 = [&](uint64_t at) -> uint64_t { return at + 4 <= bytes ? (big ? zr::be32(&t[at]) : zr::le32(&t[at])) : 0; };
  const uint64_t ifd = u32(4);
  const uint32_t count = u16(ifd);
  if (count == 0 || count > 64) return 0;
  uint64_t end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t e = ifd + 2 + 12ull * i;
    if (u16(e) != 0xB002) continue;  // MP Entry: 16 bytes per image
    const uint64_t length = u32(e + 4), at = u32(e + 8);
    for (uint64_t k = 0; k + 16 <= length && k < 16 * 64; k += 16) {
      const uint64_t size = u32(at + k + 4), offset = u32(at + k + 8);
      if (offset != 0) end = std::max(end, tiff + offset + size);
    }
  }
  return end;
}

}  // namespace

bool FindJpeg(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint8_t* h = c.in.At(0, 6);
  if (h[0] != 0xFF || h[1] != 0xD8 || h[2] != 0xFF || !IsSegment(h[3])) return false;

  uint64_t position = 2;
  uint64_t mpfEnd = 0;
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
      uint64_t end = position + 2;
      // The further images of a Multi-Picture file: each must start with SOI.
      if (mpfEnd > end && mpfEnd <= limit) {
        const uint8_t* next = c.in.At(end, 2);
        if (next[0] == 0xFF && next[1] == 0xD8) end = mpfEnd;
      }
      SetExact(r, end);
      return true;
    }
    if (!IsSegment(marker)) break;
    const uint64_t length = zr::be16(m + 2);
    if (length < 2) break;
    if (marker == 0xE2 && !scan && length >= 16 && std::memcmp(c.in.At(position + 4, 4), "MPF", 4) == 0)
      mpfEnd = MpfEnd(c, position + 8, position + 2 + length);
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
  r.Estimate(std::min(position, kMaxFoundSize));
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature JpegSignatures[] = {{"\xff\xd8\xff"sv, 0}};
}  // namespace
extern const Format kJpegFormat{kFinderJpeg, "JPEG image", FindJpeg, JpegSignatures};
}  // namespace carving
