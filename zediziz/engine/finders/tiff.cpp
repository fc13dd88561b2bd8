// TIFF and TIFF-structured camera files. Header: "II*\0" (little-endian) or
// "MM\0*" (big-endian), first directory offset at 4. A directory: u16 entry
// count, 12-byte entries (tag u16, type u16, count u32, value or offset u32),
// then the next directory's offset (0 ends the chain). The file ends where
// the furthest out-of-line value or the last strip (or tile) ends.
#include <cstring>
#include <algorithm>
#include <set>
#include <vector>

#include "engine/byte_order.h"
#include "zediziz/engine/finders/finders.h"

namespace zz {
namespace {

constexpr uint32_t kWidths[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr uint16_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325;
// A chain longer than this is damage (real files have a handful of directories).
constexpr int kMaxDirectories = 1024;

struct Reader {
  bool big;
  uint16_t U16(const uint8_t* p) const { return big ? zr::be16(p) : zr::le16(p); }
  uint32_t U32(const uint8_t* p) const { return big ? zr::be32(p) : zr::le32(p); }
};

struct Entry {
  uint16_t tag, type;
  uint32_t count;
  const uint8_t* value;  // the four bytes of the value field
  uint32_t offset;
};

bool OutOfLine(uint16_t type, uint32_t count) {
  switch (type) {
    case 1: case 2: case 6: case 7: return count >= 5;
    case 3: case 8: return count > 2;
    case 4: case 9: case 11: return count >= 2;
    default: return true;  // 5, 10, 12: eight bytes never fit
  }
}

// The last value of an offset or byte-count entry (SHORT or LONG).
uint64_t LastValue(FinderContext& c, const Reader& rd, const Entry& e) {
  const uint32_t width = e.type == 3 ? 2 : 4;
  if (e.count == 1) return width == 2 ? rd.U16(e.value) : rd.U32(e.value);
  if (width == 2 && e.count == 2) return rd.U16(e.value + 2);
  const uint64_t at = uint64_t{e.offset} + uint64_t{e.count - 1} * width;
  const uint8_t* p = c.in.At(at, width);
  return width == 2 ? rd.U16(p) : rd.U32(p);
}

}  // namespace

bool FindTiff(FinderContext& c, SignatureRecord& r, bool eitherByteOrder) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint8_t* head = c.in.At(0, 2 * sectorSize);
  if (eitherByteOrder) {
    // Two camera formats built on TIFF are measured elsewhere: Nikon's (a
    // "NIKO" maker note near the start) and Canon's CR2 ("CR" 02 00 at 8).
    const uint32_t window = std::min<uint32_t>(1012, 2 * sectorSize);
    for (uint32_t i = 0; i + 4 <= window; ++i)
      if (std::memcmp(head + i, "NIKO", 4) == 0) return false;
    static constexpr uint8_t kCr2[4] = {0x43, 0x52, 0x02, 0x00};
    if (std::memcmp(head + 8, kCr2, 4) == 0) return false;
  }
  static constexpr uint8_t kBig[4] = {0x4D, 0x4D, 0x00, 0x2A};
  const Reader rd{eitherByteOrder && std::memcmp(head, kBig, 4) == 0};
  const uint32_t maxEntries = eitherByteOrder ? 50 : 30;

  uint64_t extent = 0;
  uint64_t directory = rd.U32(head + 4);
  std::set<uint64_t> seen;
  for (int n = 0; n < kMaxDirectories && directory != 0 && c.Running(); ++n) {
    // A chain that comes back to a directory already read would loop forever.
    if (directory % 2 != 0 || !seen.insert(directory).second) break;
    const uint16_t count = rd.U16(c.in.At(directory, 2));
    if (count > maxEntries) break;
    const uint8_t* table = c.in.At(directory + 2, count * 12u + 4);
    const uint64_t next = rd.U32(table + count * 12u);
    if (next % 2 != 0) break;

    bool valid = true;
    uint64_t f = 0;
    const Entry* strips[2] = {nullptr, nullptr};
    const Entry* tiles[2] = {nullptr, nullptr};
    Entry entries[50];
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = table + i * 12;
      Entry& e = entries[i];
      e = {rd.U16(p), rd.U16(p + 2), rd.U32(p + 4), p + 8, rd.U32(p + 8)};
      if (e.count == 0 || e.type < 1 || e.type > 12) { valid = false; break; }
      if ((((e.type == 3 || e.type == 8) && e.count > 2) || ((e.type == 4 || e.type == 9) && e.count > 1)) &&
          e.offset % 2 != 0) {
        valid = false;
        break;
      }
      if (OutOfLine(e.type, e.count) && e.offset >= f) f = uint64_t{e.offset} + uint64_t{e.count} * kWidths[e.type];
      if (e.type == 3 || e.type == 4) {
        if (e.tag == kStripOffsets) strips[0] = &e;
        if (e.tag == kStripByteCounts) strips[1] = &e;
        if (eitherByteOrder && e.tag == kTileOffsets) tiles[0] = &e;
        if (eitherByteOrder && e.tag == kTileByteCounts) tiles[1] = &e;
      }
    }
    if (!valid) break;
    // Reading strip values moves the window the entries point into: copy
    // the value fields of every pair before the first read.
    struct Pair { Entry offsets, counts; uint8_t values[2][4]; };
    std::vector<Pair> pairs;
    for (const Entry* const* pair : {strips, tiles}) {
      if (!pair[0] || !pair[1]) continue;
      Pair& q = pairs.emplace_back(Pair{*pair[0], *pair[1], {}});
      std::memcpy(q.values[0], pair[0]->value, 4);
      std::memcpy(q.values[1], pair[1]->value, 4);
    }
    uint64_t h = 0;
    for (Pair& q : pairs) {
      q.offsets.value = q.values[0];
      q.counts.value = q.values[1];
      h = std::max(h, LastValue(c, rd, q.offsets) + LastValue(c, rd, q.counts));
    }
    extent = std::max({extent, f, h});
    directory = next;
  }
  if (extent == 0 || extent > kMaxFoundSize) return false;
  r.SetFoundSize(static_cast<uint32_t>(extent));
  r.SetSkipSize(static_cast<uint32_t>(extent));
  r.SetSizeExact(1);
  return true;
}

}  // namespace zz
