// DPX film scans: "SDPX" (big-endian) or "XPDS" (little-endian), the image
// data's offset at 4 and the whole file's size at 16, in the file's byte
// order; a version string "V1.0" or "V2.0" at 8. Some writers store a file
// size that does not count all of the first image element, so the element
// is measured too (at 768: elements, pixels per line, lines; the first
// element's descriptor at 800, bit size at 803, packing at 804, data offset
// at 808) and the larger end is taken.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindDpx(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 20);
  const bool big = std::memcmp(h, "SDPX", 4) == 0;
  if (!big && std::memcmp(h, "XPDS", 4) != 0) return false;
  if (h[8] != 'V' || (h[9] != '1' && h[9] != '2') || h[10] != '.') return false;
  const uint32_t offset = big ? zr::be32(h + 4) : zr::le32(h + 4), size = big ? zr::be32(h + 16) : zr::le32(h + 16);
  if (offset < 768 || size < offset) return false;
  const uint8_t* e = c.in.At(768, 48);
  auto u16 = [&](const uint8_t* p) { return big ? zr::be16(p) : zr::le16(p); };
  auto u32 = [&](const uint8_t* p) { return big ? zr::be32(p) : zr::le32(p); };
  const uint64_t pixels = u32(e + 4), lines = u32(e + 8);
  const uint8_t descriptor = e[32], bits = e[35];
  const uint16_t packing = u16(e + 36);
  const uint32_t dataOffset = u32(e + 40);
  uint64_t components = descriptor == 50 ? 3 : descriptor == 51 || descriptor == 52 ? 4 : descriptor <= 8 ? 1 : 0;
  uint64_t end = size;
  if (components && pixels && lines && pixels < 100000 && lines < 100000 && dataOffset >= 768) {
    const uint64_t samples = pixels * components;
    uint64_t row = 0;
    if (bits == 8) row = (samples + 3) / 4 * 4;
    else if (bits == 10 && packing != 0) row = (samples + 2) / 3 * 4;
    else if (bits == 10) row = (samples * 10 + 31) / 32 * 4;
    else if (bits == 12 || bits == 16) row = samples * 2;
    if (row) end = std::max<uint64_t>(end, dataOffset + row * lines);
  }
  if (end > SearchLimit(c, r, kMaxFoundSize)) r.Broken(c.in.BytesToDiskEnd());
  else r.Stated(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kDpxSignatures[] = {{"SDPX"sv, 0}, {"XPDS"sv, 0}};
}  // namespace

extern const Format kDpxFormat{kFinderDpx, "DPX film scan", FindDpx, kDpxSignatures};

}  // namespace carving
