// TIFF-structured camera raws (Canon CR2, Nikon NEF, Sony SR2/SRF) and the
// plain TIFF that is none of them. The TIFF finder measures plain TIFF;
// these raws keep their image data in sub-directories (tag 330) and come in
// either byte order, so they get the full walk here. A maker's mark near the
// start tells them apart: "NIKO", "SONY", or "CR" 2 0 at offset 8.
#include <algorithm>
#include <cstring>
#include <set>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {
bool OccursNearStart(FinderContext& c, const char* text) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint8_t* head = c.in.At(0, 2 * sectorSize);
  const uint32_t window = std::min<uint32_t>(1012, 2 * sectorSize - 4);
  for (uint32_t i = 0; i < window; ++i)
    if (std::memcmp(head + i, text, 4) == 0) return true;
  return false;
}
constexpr uint8_t kCr2Mark[4] = {0x43, 0x52, 0x02, 0x00};
}  // namespace

static bool TiffHeaderAccepts(FinderContext& c, uint32_t id) {
  switch (id) {
    case kFinderPlainTiff:
      return !OccursNearStart(c, "NIKO") && !OccursNearStart(c, "SONY") &&
             std::memcmp(c.in.At(0, 12) + 8, kCr2Mark, 4) != 0;
    case kFinderCanonRaw: return std::memcmp(c.in.At(0, 12) + 8, kCr2Mark, 4) == 0;
    case kFinderNikonRaw: return OccursNearStart(c, "NIKO");
    case kFinderSonyRaw: return OccursNearStart(c, "SONY");
    default: return true;
  }
}


// --- TIFF-structured camera raws (Canon CR2, Nikon NEF, Sony SR2/SRF) ---
// Zediziz's TIFF finder measures plain TIFF; these raws keep their image
// data in sub-directories (tag 330) and come in either byte order, so they
// get the full walk here.
namespace {

constexpr uint32_t kElementSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr int kMaxDirectories = 1024;
constexpr size_t kQueueSlots = 32;

struct TiffWalk {
  FinderContext& c;
  bool big;
  uint16_t U16(const uint8_t* p) const { return big ? zr::be16(p) : zr::le16(p); }
  uint32_t U32(const uint8_t* p) const { return big ? zr::be32(p) : zr::le32(p); }
};

bool OutsideEntry(uint16_t type, uint32_t count) {
  switch (type) {
    case 1: case 2: case 6: case 7: return count > 4;
    case 3: case 8: return count > 2;
    case 4: case 9: case 11: return count > 1;
    default: return true;
  }
}

// Furthest byte of a TIFF-structured file; 0 rejects.
uint64_t TiffExtent(FinderContext& c, uint32_t id, bool& sawSubfileType) {
  const uint8_t* head = c.in.At(0, 8);
  static constexpr uint8_t kBig[4] = {0x4D, 0x4D, 0x00, 0x2A};
  TiffWalk w{c, id != kFinderTiffLittle && std::memcmp(head, kBig, 4) == 0};
  uint64_t directory = w.U32(head + 4);
  if (directory == 0 || directory % 2 != 0) return 0;
  const bool followSub = id == kFinderNikonRaw || id == kFinderSonyRaw;
  const bool strict = id != kFinderCanonRaw;
  uint32_t queue[kQueueSlots] = {};
  size_t queued = 0, cursor = 0;
  std::set<uint64_t> seen;
  uint64_t extent = 0;
  const uint64_t volumeEnd = c.in.BytesToDiskEnd();
  for (int n = 0; n < kMaxDirectories && directory != 0 && c.Running(); ++n) {
    // A chain that comes back to a directory already read would loop.
    if (!seen.insert(directory).second) break;
    uint8_t entries[50 * 12 + 6];
    const uint16_t count = w.U16(c.in.At(directory, 2));
    if (count > 50) return 0;
    std::memcpy(entries, c.in.At(directory + 2, count * 12u + 4), count * 12u + 4);
    const uint64_t next = w.U32(entries + count * 12u);
    if (strict && (directory % 2 != 0 || next % 2 != 0)) return 0;
    uint64_t furthest = 0;
    uint64_t lastOffset = 0, lastCount = 0;
    for (uint32_t i = 0; i < count && c.Running(); ++i) {
      const uint8_t* e = entries + i * 12;
      const uint16_t tag = w.U16(e), type = w.U16(e + 2);
      const uint32_t elements = w.U32(e + 4), value = w.U32(e + 8);
      if (elements == 0 || type < 1 || type > 12) return 0;
      if (((type == 3 || type == 8) && elements > 2 && value % 2 != 0) ||
          ((type == 4 || type == 9) && elements > 1 && value % 2 != 0))
        return 0;
      if (tag == 254) sawSubfileType = true;
      if (OutsideEntry(type, elements) && value >= furthest)
        furthest = uint64_t{value} + uint64_t{elements} * kElementSize[type];
      if (followSub && tag == 330) {
        if (elements == 1) {
          if (queued < kQueueSlots) queue[queued++] = type == 3 ? w.U16(e + 8) : value;
        } else {
          const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(elements, kQueueSlots - queued));
          const uint8_t* offsets = c.in.At(value, take * 4);
          for (uint32_t k = 0; k < take; ++k) queue[queued++] = w.U32(offsets + 4 * k);
        }
      }
      if ((tag == 273 || tag == 279 || tag == 324 || tag == 325) && (type == 3 || type == 4)) {
        const uint32_t width = type == 3 ? 2 : 4;
        uint64_t last;
        if ((type == 3 && elements <= 2) || (type == 4 && elements == 1)) {
          last = type == 3 ? w.U16(e + 8 + (elements - 1) * 2) : value;
        } else {
          const uint64_t at = uint64_t{value} + uint64_t{elements - 1} * width;
          const uint8_t* p = c.in.At(at, width);
          last = width == 2 ? w.U16(p) : w.U32(p);
        }
        if (tag == 273 || tag == 324) lastOffset = last;
        else lastCount = last;
      }
    }
    extent = std::max({extent, furthest, lastOffset + lastCount});
    directory = next;
    if (directory == 0 && followSub && cursor < queued) directory = queue[cursor++];
  }
  // A file cannot end beyond the volume that holds it.
  return std::min(extent, volumeEnd);
}

}  // namespace


namespace {
bool FindCameraRaw(FinderContext& c, Find& r, uint32_t id) {
  if (!TiffHeaderAccepts(c, id)) return false;
  bool subfileType = false;
  const uint64_t extent = TiffExtent(c, id, subfileType);
  if (extent == 0) return false;
  r.Estimate(extent);
  if (id == kFinderSonyRaw) {
    r.extension = subfileType ? "sr2" : "srf";
    // SRF keeps data the directories do not point at; a fifth more is
    // taken (32-bit arithmetic, as the format's sizes are).
    if (!subfileType) r.Estimate(std::min<uint64_t>(static_cast<uint32_t>(extent) * 12ull / 10, c.in.BytesToDiskEnd()));
  }
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kCanonSignatures[] = {{"II*\0\x10\0\0\0"sv, 0}};
constexpr Signature kNikonSignatures[] = {{"MM\0*\0\0\0\x08"sv, 0}, {"II*\0\x08"sv, 0}};
constexpr Signature kSonySignatures[] = {{"II*\0\x08\0\0\0"sv, 0}};
constexpr Signature kPlainTiffSignatures[] = {{"II*\0"sv, 0}, {"MM\0*"sv, 0}};
}  // namespace

extern const Format kCanonRawFormat{kFinderCanonRaw, "Canon raw image", [](FinderContext& c, Find& r) { return FindCameraRaw(c, r, kFinderCanonRaw); }, kCanonSignatures};
extern const Format kNikonRawFormat{kFinderNikonRaw, "Nikon raw image", [](FinderContext& c, Find& r) { return FindCameraRaw(c, r, kFinderNikonRaw); }, kNikonSignatures};
extern const Format kSonyRawFormat{kFinderSonyRaw, "Sony raw image", [](FinderContext& c, Find& r) { return FindCameraRaw(c, r, kFinderSonyRaw); }, kSonySignatures};
// A plain TIFF: not a camera raw's header, then measured as TIFF.
extern const Format kPlainTiffFormat{kFinderPlainTiff, "TIFF image", [](FinderContext& c, Find& r) { return TiffHeaderAccepts(c, kFinderPlainTiff) && FindTiff(c, r, true); }, kPlainTiffSignatures};

}  // namespace carving
