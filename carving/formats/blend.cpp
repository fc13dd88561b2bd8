// Blender scenes: "BLENDER", the pointer size ('_' 4 bytes, '-' 8 bytes),
// the byte order ('v' little, 'V' big) and a three-digit version; then file
// blocks: a four-character code, the data's length (u32), the old memory
// address (a pointer), a type index and a count (u32 each), and the data.
// The block coded "ENDB" ends the file.
#include <cctype>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindBlend(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 12);
  if (std::memcmp(h, "BLENDER", 7) != 0 || (h[7] != '_' && h[7] != '-') || (h[8] != 'v' && h[8] != 'V') ||
      !std::isdigit(h[9]) || !std::isdigit(h[10]) || !std::isdigit(h[11]))
    return false;
  const uint32_t pointer = h[7] == '-' ? 8 : 4;
  const bool big = h[8] == 'V';
  const uint32_t blockHeader = 16 + pointer;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 12;
  for (uint32_t blocks = 0; blocks < (1u << 24) && c.Running(); ++blocks) {
    if (at + blockHeader > limit) break;
    const uint8_t* b = c.in.At(at, blockHeader);
    for (int k = 0; k < 4; ++k)
      if (b[k] != 0 && (b[k] < 0x20 || b[k] > 0x7E)) {
        r.Broken(at);
        return true;
      }
    const uint64_t length = big ? zr::be32(b + 4) : zr::le32(b + 4);
    const uint64_t next = at + blockHeader + length;
    if (std::memcmp(b, "ENDB", 4) == 0) {
      r.Measured(next);
      return true;
    }
    if (next > limit) break;
    at = next;
  }
  r.Broken(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kBlendSignatures[] = {{"BLENDER"sv, 0}};
}  // namespace

extern const Format kBlendFormat{kFinderBlend, "Blender scene", FindBlend, kBlendSignatures};

}  // namespace carving
