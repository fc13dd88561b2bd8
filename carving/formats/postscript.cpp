// PostScript and Encapsulated PostScript. A PostScript file starts
// "%!PS-Adobe-" and, as the document structuring conventions have it, ends
// with the comment line "%%EOF" (its first one outside embedded documents). A DOS EPS file starts C5 D0 D3 C6 and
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
  // The first "%%EOF" line outside the documents it embeds (EPS figures
  // between "%%BeginDocument" and "%%EndDocument" lines have their own).
  uint64_t from = 11, end = 0;
  int depth = 0;
  while (c.Running()) {
    const uint64_t hit = SearchForward(c, from, limit, "%%", 2);
    if (hit == kNotFound) break;
    from = hit + 2;
    const uint8_t* line = c.in.At(hit - 1, 24);
    if (line[0] != '\n' && line[0] != '\r') continue;
    if (std::memcmp(line + 3, "BeginDocument", 13) == 0) {
      ++depth;
    } else if (std::memcmp(line + 3, "EndDocument", 11) == 0) {
      if (depth > 0) --depth;
    } else if (std::memcmp(line + 3, "EOF", 3) == 0 && depth == 0) {
      end = hit + 5;
      const uint8_t* tail = c.in.At(end, 2);
      if (tail[0] == '\r') ++end, ++tail;
      if (*tail == '\n') ++end;
      break;
    }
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
