// PDF: "%PDF-1.x" or "%PDF-2.x", then objects, cross-reference sections or
// streams, and "%%EOF". An incremental update appends objects, a new
// cross-reference and another "%%EOF", so the file ends at the last
// "%%EOF" that is followed by nothing that continues the document. A
// linearized file states its length in its first object ("/Linearized 1
// /L <length>"), which is taken when a "%%EOF" ends just there.
#include <cstring>
#include <string>

#include "carving/format.h"

namespace carving {
namespace {
constexpr uint64_t kNoLength = UINT64_MAX;
// The file's own length from a linearization dictionary at the start.
uint64_t LinearizedLength(const uint8_t* p, uint32_t bytes) {
  static constexpr char kLinearized[] = "/Linearized";
  const void* at = memmem(p, bytes, kLinearized, sizeof kLinearized - 1);
  if (!at) return kNoLength;
  const uint32_t from = static_cast<uint32_t>(static_cast<const uint8_t*>(at) - p);
  for (uint32_t l = from; l + 3 < bytes && l < from + 200; ++l) {
    if (p[l] != '/' || p[l + 1] != 'L' || (p[l + 2] != ' ' && p[l + 2] != '\n' && p[l + 2] != '\r')) continue;
    uint64_t value = 0;
    uint32_t digits = 0;
    for (uint32_t d = l + 3; d < bytes && p[d] >= '0' && p[d] <= '9' && digits < 12; ++d, ++digits)
      value = value * 10 + static_cast<uint64_t>(p[d] - '0');
    return digits ? value : kNoLength;
  }
  return kNoLength;
}
bool Space(uint8_t b) { return b == ' ' || b == '\r' || b == '\n' || b == '\t' || b == '\f'; }
// "<number> <number> obj" at q.
bool ObjectAt(const uint8_t* q, uint32_t n) {
  uint32_t i = 0;
  for (int part = 0; part < 2; ++part) {
    const uint32_t first = i;
    while (i < n && q[i] >= '0' && q[i] <= '9' && i - first < 10) ++i;
    if (i == first || i >= n || q[i] != ' ') return false;
    while (i < n && q[i] == ' ') ++i;
  }
  return i + 3 <= n && std::memcmp(q + i, "obj", 3) == 0;
}
// The "startxref" in the 1 KiB before the "%%EOF" that ends at `end`, and
// what it points at: "xref" or a cross-reference stream object ("N G obj").
bool CrossReferenceAgrees(FinderContext& c, uint64_t end) {
  const uint64_t from = end > 1024 ? end - 1024 : 0;
  const uint32_t length = static_cast<uint32_t>(end - from);
  std::string tail(reinterpret_cast<const char*>(c.in.At(from, length)), length);
  const size_t at = tail.rfind("startxref");
  if (at == std::string::npos) return false;
  size_t i = at + 9;
  while (i < tail.size() && Space(static_cast<uint8_t>(tail[i]))) ++i;
  uint64_t offset = 0;
  uint32_t digits = 0;
  for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9' && digits < 15; ++i, ++digits)
    offset = offset * 10 + static_cast<uint64_t>(tail[i] - '0');
  if (digits == 0 || offset >= end) return false;
  const uint8_t* q = c.in.At(offset, 32);
  uint32_t j = 0;
  while (j < 8 && Space(q[j])) ++j;
  return std::memcmp(q + j, "xref", 4) == 0 || ObjectAt(q + j, 32 - j);
}
}  // namespace

bool FindPdf(FinderContext& c, Find& r) {
  const uint8_t* p = c.in.At(0, 1024);
  if (std::memcmp(p, "%PDF-", 5) != 0 || (p[5] != '1' && p[5] != '2') || p[6] != '.') return false;
  // A PDF without its end is searched no further than 1 GiB.
  const uint64_t limit = SearchLimit(c, r, 1ull << 30);
  const uint64_t linearized = LinearizedLength(p, 1024);

  uint64_t from = 0, end = 0;
  if (linearized != kNoLength && linearized >= 16 && linearized <= limit) {
    const uint8_t* tail = c.in.At(linearized - 16, 16);
    if (memmem(tail, 16, "%%EOF", 5)) {
      const uint8_t* t = static_cast<const uint8_t*>(memmem(tail, 16, "%%EOF", 5));
      end = linearized - 16 + static_cast<uint64_t>(t - tail) + 5;
    }
  }
  while (c.Running()) {
    if (end == 0) {
      const uint64_t hit = SearchForward(c, from, limit, "%%EOF", 5);
      if (hit == kNotFound) break;
      end = hit + 5;
    }
    // The end of line after "%%EOF" belongs to the file.
    const uint8_t* after = c.in.At(end, 256);
    uint32_t i = 0;
    if (after[i] == '\r') ++i;
    if (after[i] == '\n') ++i;
    end += i;
    // What follows continues the document when it is an object, a
    // cross-reference section or a comment after a little white space.
    uint32_t j = i;
    while (j < 256 && Space(after[j]) && after[j] != 0) ++j;
    const uint8_t* q = after + j;
    const bool more = j + 8 < 256 && (ObjectAt(q, 256 - j) || std::memcmp(q, "xref", 4) == 0);
    if (!more) {
      // A trailer whose "startxref" leads to a cross-reference section is
      // this document's; one that does not (a document cut short and
      // another's trailer far on, a fragment) is no end to claim.
      if (CrossReferenceAgrees(c, end)) r.Footer(end);
      else r.Broken(end);
      return true;
    }
    from = end;
    end = 0;
  }
  // No end found: the default size, not exact.
  r.Unknown();
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature PdfSignatures[] = {{"%PDF-"sv, 0}};
}  // namespace
extern const Format kPdfFormat{kFinderPdf, "PDF document", FindPdf, PdfSignatures};
}  // namespace carving
