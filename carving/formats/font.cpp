// TrueType and OpenType fonts and their collections. A font starts with its
// sfnt version (00 01 00 00 or "true" for TrueType outlines, "OTTO" for
// CFF), the number of tables (BE u16 at 4) and the binary-search fields
// derived from it (at 6, 8 and 10), then 16-byte table records: tag,
// checksum, offset (at 8), length (at 12). The font ends with its furthest
// table, padded to four bytes. A collection ("ttcf") lists its fonts'
// offsets at 12 (the count at 8); it ends with the furthest table of any.
// WOFF and WOFF2 ("wOFF", "wOF2") state their whole length at 8.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint32_t kMaxTables = 128, kMaxFonts = 256;

bool SfntVersion(const uint8_t* p) {
  const uint32_t v = zr::be32(p);
  return v == 0x00010000 || v == 0x4F54544F /* OTTO */ || v == 0x74727565 /* true */;
}

// End of the font whose table directory is at `at`; 0 when it is none.
uint64_t FontEnd(FinderContext& c, uint64_t at, uint64_t limit) {
  const uint8_t* h = c.in.At(at, 12);
  if (!SfntVersion(h)) return 0;
  const uint16_t tables = zr::be16(h + 4);
  if (tables == 0 || tables > kMaxTables) return 0;
  // searchRange = 16 x the largest power of two not above the count.
  uint32_t power = 1;
  while (power * 2 <= tables) power *= 2;
  if (zr::be16(h + 6) != power * 16 || zr::be16(h + 12 - 2) != tables * 16 - power * 16) return 0;
  uint8_t records[kMaxTables * 16];
  std::memcpy(records, c.in.At(at + 12, tables * 16u), tables * 16u);
  uint64_t end = at + 12 + tables * 16u;
  for (uint32_t i = 0; i < tables; ++i) {
    const uint8_t* t = records + 16 * i;
    for (int k = 0; k < 4; ++k)
      if (t[k] < 0x20 || t[k] > 0x7E) return 0;
    const uint64_t tableEnd = uint64_t{zr::be32(t + 8)} + zr::be32(t + 12);
    if (tableEnd > limit) return 0;
    end = std::max(end, tableEnd);
  }
  return end;
}

bool FindFont(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint8_t* h = c.in.At(0, 12);
  uint64_t end = 0;
  if (std::memcmp(h, "ttcf", 4) == 0) {
    const uint32_t fonts = zr::be32(h + 8);
    if (fonts == 0 || fonts > kMaxFonts) return false;
    std::vector<uint32_t> offsets(fonts);
    const uint8_t* list = c.in.At(12, fonts * 4);
    for (uint32_t i = 0; i < fonts; ++i) offsets[i] = zr::be32(list + 4 * i);
    for (uint32_t offset : offsets) {
      const uint64_t fontEnd = FontEnd(c, offset, limit);
      if (fontEnd == 0) return false;
      end = std::max(end, fontEnd);
    }
    r.extension = "ttc";
  } else {
    end = FontEnd(c, 0, limit);
    if (end == 0) return false;
    r.extension = zr::be32(h) == 0x4F54544F ? "otf" : "ttf";
  }
  // Tables are padded to four bytes, the last one too.
  const uint64_t padded = (end + 3) / 4 * 4;
  if (padded <= limit) {
    const uint8_t* pad = c.in.At(end, 4);
    bool zeros = true;
    for (uint64_t i = 0; i < padded - end; ++i) zeros = zeros && pad[i] == 0;
    if (zeros) end = padded;
  }
  r.Measured(end);
  return true;
}

bool FindWoff(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 48);
  const bool two = std::memcmp(h, "wOF2", 4) == 0;
  if (!two && std::memcmp(h, "wOFF", 4) != 0) return false;
  if (!SfntVersion(h + 4) && std::memcmp(h + 4, "ttcf", 4) != 0) return false;
  const uint32_t length = zr::be32(h + 8);
  const uint16_t tables = zr::be16(h + 12);
  // The header (44 or 48 bytes), a table directory, reserved 0.
  if (tables == 0 || tables > kMaxTables || zr::be16(h + 14) != 0 || length < (two ? 48u : 44u) + tables * 5u)
    return false;
  r.extension = two ? "woff2" : "woff";
  if (length > SearchLimit(c, r, kMaxFoundSize)) {
    r.Broken(c.in.BytesToDiskEnd());
    return true;
  }
  r.Stated(length);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kFontSignatures[] = {{"\0\1\0\0"sv, 0}, {"OTTO"sv, 0}, {"true"sv, 0}, {"ttcf"sv, 0}};
constexpr Signature kWoffSignatures[] = {{"wOFF"sv, 0}, {"wOF2"sv, 0}};
}  // namespace

extern const Format kFontFormat{kFinderFont, "TrueType / OpenType font", FindFont, kFontSignatures};
extern const Format kWoffFormat{kFinderWoff, "Web font (WOFF)", FindWoff, kWoffSignatures};

}  // namespace carving
