// QuickTime-family files (MP4, MOV, M4A, 3GP): a chain of top-level atoms,
// each a big-endian u32 size (header included) and a four-character type.
// Size 1 announces a 64-bit size after the type; 0 runs to the end of the
// file, which is not known here.
//
// Text holds "moov" or "mdat" as often as any word, so a candidate must look
// like a movie before it is one: an "ftyp" first of a plausible size, a
// "moov" whose first child is a movie header, or a chain that reaches a
// "moov" (or "moof") within a few atoms. HEIF pictures (HEIC, AVIF) hold a
// "meta" atom after their "ftyp" where a movie holds "moov". Type characters are lower-case
// letters, digits or spaces.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool AtomType(const uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t ch = p[i];
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == ' ')) return false;
  }
  return true;
}

bool TypeIs(const uint8_t* header, const char* type) { return std::memcmp(header + 4, type, 4) == 0; }

// The extension an "ftyp" brand names; empty keeps the row's.
const char* BrandExtension(const uint8_t* brand) {
  if (std::memcmp(brand, "qt  ", 4) == 0) return "mov";
  if (std::memcmp(brand, "M4A ", 4) == 0 || std::memcmp(brand, "M4B ", 4) == 0) return "m4a";
  if (std::memcmp(brand, "M4V ", 4) == 0 || std::memcmp(brand, "M4VH", 4) == 0) return "m4v";
  if (brand[0] == '3' && brand[1] == 'g') return "3gp";
  // Still pictures in the HEIF family: a "meta" atom instead of a movie.
  if (std::memcmp(brand, "heic", 4) == 0 || std::memcmp(brand, "heix", 4) == 0 || std::memcmp(brand, "mif1", 4) == 0)
    return "heic";
  if (std::memcmp(brand, "avif", 4) == 0 || std::memcmp(brand, "avis", 4) == 0) return "avif";
  if (std::memcmp(brand, "isom", 4) == 0 || std::memcmp(brand, "mp4", 3) == 0 || std::memcmp(brand, "avc1", 4) == 0)
    return "mp4";
  return "";
}

}  // namespace

bool FindAtoms(FinderContext& c, Find& r) {
  const uint64_t end = c.in.BytesToDiskEnd();
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint8_t* first = c.in.At(0, 24);
  if (!AtomType(first + 4)) return false;
  const uint64_t firstSize = zr::be32(first);
  if (TypeIs(first, "ftyp")) {
    // A brand, a version and a few compatible brands: never kilobytes.
    if (firstSize < 16 || firstSize > 4096 || firstSize % 4 != 0) return false;
    for (int i = 8; i < 12; ++i)
      if (first[i] < 0x20 || first[i] > 0x7E) return false;
    const char* named = BrandExtension(first + 8);
    if (*named) r.extension = named;
  } else if (TypeIs(first, "moov")) {
    const uint8_t* child = c.in.At(8, 8);
    const uint64_t childSize = zr::be32(child);
    if (!(TypeIs(child, "mvhd") || TypeIs(child, "cmov") || TypeIs(child, "prfl")) || childSize < 8 ||
        childSize + 8 > firstSize)
      return false;
  } else if (!(TypeIs(first, "mdat") || TypeIs(first, "wide") || TypeIs(first, "free") || TypeIs(first, "skip"))) {
    return false;
  }
  uint64_t at = 0;
  bool movie = false, media = false, open = false;
  uint32_t atoms = 0;
  // Real files have a handful of top-level atoms; a chain of a million is damage.
  for (; atoms < 1000000 && c.Running(); ++atoms) {
    if (at + 8 > end) break;
    const uint8_t* h = c.in.At(at, 16);
    if (!AtomType(h + 4)) break;
    uint64_t size = zr::be32(h);
    if (size == 1) {
      size = zr::be64(h + 8);
      if (size < 16) break;
    } else if (size == 0) {
      open = true;  // runs to an end nobody wrote down
      break;
    } else if (size < 8) {
      break;
    }
    if (size > limit || at > limit - size) break;
    if (TypeIs(h, "moov") || TypeIs(h, "moof") || (TypeIs(h, "meta") && TypeIs(first, "ftyp"))) movie = true;
    if (TypeIs(h, "mdat")) media = true;
    at += size;
  }
  // Without a movie atom in reach, the candidate is a word in some text.
  if (!movie && !TypeIs(first, "ftyp")) return false;
  if (at == 0) return false;
  if (movie && media && !open) r.Measured(at);
  else r.Broken(at);
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature AtomsSignatures[] = {{"ftyp"sv, 4}, {"moov"sv, 4}, {"mdat"sv, 4}, {"wide"sv, 4}, {"free"sv, 4}, {"skip"sv, 4}};
}  // namespace
extern const Format kAtomsFormat{kFinderAtoms, "QuickTime / MPEG-4", FindAtoms, AtomsSignatures};
}  // namespace carving
