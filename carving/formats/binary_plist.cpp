// Binary property list: "bplist00", the objects, an offset table (one
// big-endian offset per object, each offsetSize bytes) and a 32-byte trailer
// that ends the file: 5 unused bytes, sort version, offsetSize, objectRefSize,
// then BE u64 object count, top object and offset-table offset. Nothing at
// the front states the length, so the finder looks forward for the trailer
// whose table ends exactly where it begins and whose offsets all point at
// objects inside the file.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint64_t kTrailerSize = 32;
// Bound of the search when the row gives no default size.
constexpr uint64_t kSearchFallback = 16ull << 20;

// True when the 32 bytes at `at` are the trailer of a list that began at 0.
bool IsTrailerAt(FinderContext& c, uint64_t at) {
  const uint8_t* t = c.in.At(at, kTrailerSize);
  for (int i = 0; i < 5; ++i)
    if (t[i] != 0) return false;
  const uint8_t offsetSize = t[6], referenceSize = t[7];
  if (offsetSize == 0 || offsetSize > 8 || referenceSize == 0 || referenceSize > 8) return false;
  const uint64_t objects = zr::be64(t + 8), top = zr::be64(t + 16), table = zr::be64(t + 24);
  if (objects == 0 || top >= objects || table < 9 || table >= at) return false;
  if (objects > (at - table) / offsetSize || table + objects * offsetSize != at) return false;
  // Every offset points past the magic and before the table.
  for (uint64_t i = 0; i < objects && c.Running(); ++i) {
    const uint8_t* entry = c.in.At(table + i * offsetSize, offsetSize);
    uint64_t offset = 0;
    for (uint8_t b = 0; b < offsetSize; ++b) offset = (offset << 8) | entry[b];
    if (offset < 8 || offset >= table) return false;
  }
  return true;
}

bool FindBinaryPlist(FinderContext& c, Find& r) {
  if (std::memcmp(c.in.At(0, 8), "bplist00", 8) != 0) return false;
  // The first object's marker: a known type nibble (0x0 null/bool, 0x1 int,
  // 0x2 real, 0x3 date, 0x4 data, 0x5/0x6 strings, 0x8 uid, 0xA array,
  // 0xC set, 0xD dictionary).
  const uint8_t marker = c.in.At(8, 1)[0] >> 4;
  if (marker == 0x7 || marker == 0x9 || marker == 0xB || marker == 0xE || marker == 0xF) return false;
  const uint64_t limit = SearchLimit(c, r, c.defaultSize ? c.defaultSize : kSearchFallback);
  for (uint64_t at = 9; at + kTrailerSize <= limit && c.Running(); ++at) {
    if (IsTrailerAt(c, at)) {
      r.Footer(at + kTrailerSize);
      return true;
    }
  }
  r.Unknown();
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kBinaryPlistSignatures[] = {{"bplist00"sv, 0}};
}  // namespace

extern const Format kBinaryPlistFormat{kFinderBinaryPlist, "Binary property list", FindBinaryPlist,
                                       kBinaryPlistSignatures};

}  // namespace carving
