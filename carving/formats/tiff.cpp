// TIFF and TIFF-structured camera files. Header: "II*\0" (little-endian) or
// "MM\0*" (big-endian), first directory offset at 4. A directory: u16 entry
// count, 12-byte entries (tag u16, type u16, count u32, value or offset u32),
// then the next directory's offset (0 ends the chain). The file ends where
// the furthest out-of-line value, strip, tile or embedded JPEG ends.
// Camera raw files (NEF, CR2, ARW, DNG, ORF, RW2, PEF) are TIFF structures
// whose raw data and previews hang off sub-directories (tag 330) and the
// EXIF directory (34665): those are walked too, and the find is named by
// the header and the Make tag.
#include <cstring>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint32_t kWidths[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr uint16_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325,
                   kJpegOffset = 513, kJpegLength = 514, kSubIfds = 330, kExifIfd = 34665, kMake = 271,
                   kDngVersion = 50706;
// More directories than this is damage (real files have a handful).
constexpr int kMaxDirectories = 1024;
constexpr uint32_t kMaxEntries = 1024;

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

}  // namespace

bool FindTiff(FinderContext& c, Find& r, bool eitherByteOrder) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint8_t* head = c.in.At(0, 16);
  uint8_t header[16];
  std::memcpy(header, head, 16);
  const bool big = header[0] == 'M' && header[1] == 'M';
  if (!big && !(header[0] == 'I' && header[1] == 'I')) return false;
  if (big && !eitherByteOrder) return false;
  const Reader rd{big};
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  (void)sectorSize;

  uint64_t extent = 8;
  std::vector<uint64_t> pending{rd.U32(header + 4)};
  std::set<uint64_t> seen;
  std::string make;
  bool dng = false;
  int directories = 0;
  while (!pending.empty() && directories < kMaxDirectories && c.Running()) {
    const uint64_t directory = pending.back();
    pending.pop_back();
    // A chain that comes back to a directory already read would loop forever.
    // (Directories should start on an even offset; some writers ignore that.)
    if (directory < 8 || directory >= limit || !seen.insert(directory).second) continue;
    ++directories;
    const uint16_t count = rd.U16(c.in.At(directory, 2));
    if (count == 0 || count > kMaxEntries) continue;
    const uint8_t* table = c.in.At(directory + 2, count * 12u + 4);
    std::vector<uint8_t> copy(table, table + count * 12u + 4);
    const uint64_t next = rd.U32(copy.data() + count * 12u);
    std::vector<Entry> entries(count);
    bool valid = true;
    uint64_t f = directory + 2 + count * 12u + 4;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = copy.data() + i * 12;
      Entry& e = entries[i];
      e = {rd.U16(p), rd.U16(p + 2), rd.U32(p + 4), p + 8, rd.U32(p + 8)};
      if (e.type < 1 || e.type > 13) {
        valid = false;
        break;
      }
      const uint32_t width = e.type == 13 ? 4 : kWidths[e.type];
      if (e.count > 0 && OutOfLine(e.type == 13 ? 4 : e.type, e.count)) {
        const uint64_t end = uint64_t{e.offset} + uint64_t{e.count} * width;
        if (end <= limit) f = std::max(f, end);
      }
      if (e.tag == kMake && e.type == 2 && e.count > 1 && e.count < 64) {
        const uint8_t* text = e.count <= 4 ? e.value : c.in.At(e.offset, e.count);
        make.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), e.count));
      }
      if (e.tag == kDngVersion) dng = true;
    }
    if (!valid) continue;
    extent = std::max(extent, f);
    auto value = [&](const Entry& e, uint32_t index) -> uint64_t {
      const uint32_t width = e.type == 3 ? 2 : 4;
      if (uint64_t{e.count} * width <= 4) return width == 2 ? rd.U16(e.value + 2 * index) : rd.U32(e.value);
      const uint8_t* p = c.in.At(uint64_t{e.offset} + uint64_t{index} * width, width);
      return width == 2 ? rd.U16(p) : rd.U32(p);
    };
    auto find = [&](uint16_t tag) -> const Entry* {
      for (const Entry& e : entries)
        if (e.tag == tag && (e.type == 3 || e.type == 4 || e.type == 13) && e.count > 0) return &e;
      return nullptr;
    };
    // Strips and tiles: the furthest end of any piece.
    for (const auto& [offsets, counts] : {std::pair{kStripOffsets, kStripByteCounts}, std::pair{kTileOffsets, kTileByteCounts}}) {
      const Entry* o = find(offsets);
      const Entry* n = find(counts);
      if (!o || !n || o->count != n->count) continue;
      const uint32_t pieces = std::min<uint32_t>(o->count, 1u << 16);
      for (uint32_t i = 0; i < pieces && c.Running(); ++i) {
        const uint64_t end = value(*o, i) + value(*n, i);
        if (end <= limit) extent = std::max(extent, end);
      }
    }
    if (const Entry* o = find(kJpegOffset); o && o->count == 1) {
      if (const Entry* n = find(kJpegLength); n && n->count == 1) {
        const uint64_t end = value(*o, 0) + value(*n, 0);
        if (end <= limit) extent = std::max(extent, end);
      }
    }
    for (const Entry& e : entries) {
      if (e.tag != kSubIfds && e.tag != kExifIfd) continue;
      if (e.type != 4 && e.type != 13) continue;
      const uint32_t n = std::min<uint32_t>(e.count, 64);
      for (uint32_t i = 0; i < n; ++i) pending.push_back(value(e, i));
    }
    if (next != 0) pending.push_back(next);
  }
  if (directories == 0 || extent <= 8 || extent > limit) return false;

  // Name camera files by their header and maker.
  const char* extension = nullptr;
  if (header[2] == 'R' && header[3] == 'O') extension = "orf";
  else if (header[2] == 'U' && header[3] == 0) extension = "rw2";
  else if (std::memcmp(header + 8, "CR\x02\x00", 4) == 0) extension = "cr2";
  else if (dng) extension = "dng";
  else if (make.rfind("NIKON", 0) == 0) extension = "nef";
  else if (make.rfind("SONY", 0) == 0) extension = "arw";
  else if (make.rfind("OLYMPUS", 0) == 0) extension = "orf";
  else if (make.rfind("PENTAX", 0) == 0) extension = "pef";
  else if (make.rfind("Panasonic", 0) == 0) extension = "rw2";
  if (extension) r.extension = extension;
  else if (std::strcmp(r.extension.c_str(), "tif") != 0 && (header[2] == '*' || header[3] == '*')) r.extension = "tif";
  SetExact(r, extent);
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature TiffAnySignatures[] = {{"\x4d\x4d\x00\x2a"sv, 0}, {"\x49\x49\x2a\x00"sv, 0}, {"IIRO"sv, 0}, {"\x49\x49\x55\x00"sv, 0}};
constexpr Signature TiffLittleSignatures[] = {{"\x49\x49\x2a\x00"sv, 0}, {"IIRO"sv, 0}, {"\x49\x49\x55\x00"sv, 0}};
}  // namespace
extern const Format kTiffAnyFormat{kFinderTiffAny, "TIFF (either byte order)", [](FinderContext& c, Find& r) { return FindTiff(c, r, true); }, TiffAnySignatures};
extern const Format kTiffLittleFormat{kFinderTiffLittle, "TIFF (Intel byte order)", [](FinderContext& c, Find& r) { return FindTiff(c, r, false); }, TiffLittleSignatures};
}  // namespace carving
