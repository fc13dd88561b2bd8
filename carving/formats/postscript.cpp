// PostScript and Encapsulated PostScript. A PostScript file starts
// "%!PS-Adobe-" and, as the document structuring conventions have it, ends
// with the comment line "%%EOF". A DOS EPS file starts C5 D0 D3 C6 and
// holds, little-endian, the offset and length of its PostScript part (at 4
// and 8), of a Windows metafile preview (12, 16) and of a TIFF preview (20,
// 24): the file ends with the furthest part.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindDosEps(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 30);
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint32_t psOffset = zr::le32(h + 4), psLength = zr::le32(h + 8);
  if (psOffset < 30 || psLength == 0) return false;
  uint64_t end = uint64_t{psOffset} + psLength;
  for (int part = 0; part < 2; ++part) {
    const uint32_t offset = zr::le32(h + 12 + 8 * part), length = zr::le32(h + 16 + 8 * part);
    if (offset && length) end = std::max<uint64_t>(end, uint64_t{offset} + length);
  }
  if (end > limit) return false;
  if (std::memcmp(c.in.At(psOffset, 2), "%!", 2) != 0) return false;
  r.extension = "eps";
  r.Measured(end);
  return true;
}

bool FindPostScript(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 64);
  if (h[0] == 0xC5 && h[1] == 0xD0 && h[2] == 0xD3 && h[3] == 0xC6) return FindDosEps(c, r);
  if (std::memcmp(h, "%!PS-Adobe-", 11) != 0) return false;
  // "%!PS-Adobe-3.0 EPSF-3.0" on the first line: encapsulated.
  const void* newline = std::memchr(h, '\n', 64);
  const size_t line = newline ? static_cast<const uint8_t*>(newline) - h : 64;
  if (memmem(h, line, "EPSF", 4)) r.extension = "eps";
  const uint64_t limit = SearchLimit(c, r, c.defaultSize ? c.defaultSize : uint64_t{256} << 20);
  uint64_t from = 11, end = 0;
  // The last "%%EOF" at the start of a line whose next bytes start no more
  // PostScript: a file may embed others (EPS figures) with their own.
  while (c.Running()) {
    const uint64_t hit = SearchForward(c, from, limit, "%%EOF", 5);
    if (hit == kNotFound) break;
    const uint8_t* before = c.in.At(hit - 1, 8);
    from = hit + 5;
    if (before[0] != '\n' && before[0] != '\r') continue;
    uint64_t after = hit + 5;
    const uint8_t* tail = c.in.At(after, 2);
    if (tail[0] == '\r') ++after, ++tail;
    if (*tail == '\n') ++after;
    end = after;
    const uint8_t* next = c.in.At(end, 16);
    // Zeros or the end of the disk after it: this was the end.
    if (next[0] == 0 || end >= limit) break;
    // Text that goes on (an embedded document's end): look further.
    if (next[0] < 0x20 && next[0] != '\n' && next[0] != '\r' && next[0] != '\t') break;
  }
  if (end) r.Footer(end);
  else r.Unknown();
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kPostScriptSignatures[] = {{"%!PS-Adobe"sv, 0}, {"\xC5\xD0\xD3\xC6"sv, 0}};
}  // namespace

extern const Format kPostScriptFormat{kFinderPostScript, "PostScript document", FindPostScript, kPostScriptSignatures};

}  // namespace carving
