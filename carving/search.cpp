// Forward search for a byte pattern through a candidate's bytes.
#include <algorithm>
#include <cstring>

#include "carving/finder.h"

namespace carving {

// Finds the first place at or after from where the pattern lies wholly before limit, by reading
// windows of 32 sectors, jumping with memchr to the pattern's first byte and comparing there;
// kNotFound also answers an empty pattern, one longer than half a window, or a stopped run.
uint64_t SearchForward(FinderContext& c, uint64_t from, uint64_t limit, const void* pattern, uint32_t length) {
  const uint32_t window = 32 * c.in.SectorSize();
  const auto* needle = static_cast<const uint8_t*>(pattern);
  if (length == 0 || length > window / 2) return kNotFound;
  for (uint64_t at = from; at + length <= limit && c.Running();) {
    const uint8_t* p = c.in.At(at, window);
    const uint64_t reach = std::min<uint64_t>(window, limit - at);
    if (reach < length) break;
    const uint8_t* end = p + reach - length + 1;
    for (const uint8_t* q = p; q < end;) {
      q = static_cast<const uint8_t*>(std::memchr(q, needle[0], static_cast<size_t>(end - q)));
      if (!q) break;
      if (std::memcmp(q, needle, length) == 0) return at + static_cast<uint64_t>(q - p);
      ++q;
    }
    // Neighbouring windows overlap by length - 1 bytes, so a match across their boundary is still
    // found.
    at += reach - length + 1;
  }
  return kNotFound;
}

uint64_t SearchLimit(FinderContext& c, const Find& r, uint64_t fallback) {
  uint64_t limit = std::min({c.in.BytesToDiskEnd(), kMaxFoundSize, fallback});
  // The user's maximum file size bounds every walk.
  if (c.maxSize != 0) limit = std::min<uint64_t>(limit, c.maxSize);
  return limit;
}

}  // namespace carving
