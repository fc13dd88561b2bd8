// ELF programs, libraries and objects: 7F "ELF", the class (1: 32-bit, 2:
// 64-bit) and byte order (1: little, 2: big) at 4 and 5, version 1 at 6;
// the program header table (offset, entry size, count) and section header
// table (offset, entry size, count). The file ends with the furthest of the
// section header table, the sections' contents (not those of type NOBITS,
// which take no room) and the segments' file images.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint32_t kMaxEntries = 4096;

struct Reader {
  bool big;
  uint16_t U16(const uint8_t* p) const { return big ? zr::be16(p) : zr::le16(p); }
  uint32_t U32(const uint8_t* p) const { return big ? zr::be32(p) : zr::le32(p); }
  uint64_t U64(const uint8_t* p) const { return big ? zr::be64(p) : zr::le64(p); }
};

bool FindElf(FinderContext& c, Find& r) {
  uint8_t h[64];
  std::memcpy(h, c.in.At(0, 64), 64);
  if (std::memcmp(h, "\x7F" "ELF", 4) != 0 || (h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2) || h[6] != 1)
    return false;
  const bool wide = h[4] == 2;
  const Reader e{h[5] == 2};
  const uint64_t phoff = wide ? e.U64(h + 32) : e.U32(h + 28), shoff = wide ? e.U64(h + 40) : e.U32(h + 32);
  const uint16_t phentsize = e.U16(h + (wide ? 54 : 42)), phnum = e.U16(h + (wide ? 56 : 44));
  const uint16_t shentsize = e.U16(h + (wide ? 58 : 46)), shnum = e.U16(h + (wide ? 60 : 48));
  const uint32_t headerSize = wide ? 64 : 52;
  if (e.U16(h + (wide ? 52 : 40)) != headerSize) return false;
  if ((phnum && phentsize < (wide ? 56 : 32)) || (shnum && shentsize < (wide ? 64 : 40)) || phnum > kMaxEntries ||
      shnum > kMaxEntries)
    return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t end = headerSize;
  auto reach = [&](uint64_t offset, uint64_t size) {
    if (offset > limit || size > limit - offset) return false;
    end = std::max(end, offset + size);
    return true;
  };
  if (!reach(phoff, uint64_t{phnum} * phentsize) || !reach(shoff, uint64_t{shnum} * shentsize)) return false;
  for (uint32_t i = 0; i < phnum && c.Running(); ++i) {
    const uint8_t* p = c.in.At(phoff + uint64_t{i} * phentsize, 56);
    const uint64_t offset = wide ? e.U64(p + 8) : e.U32(p + 4), size = wide ? e.U64(p + 32) : e.U32(p + 16);
    if (!reach(offset, size)) return false;
  }
  for (uint32_t i = 0; i < shnum && c.Running(); ++i) {
    const uint8_t* s = c.in.At(shoff + uint64_t{i} * shentsize, 64);
    if (e.U32(s + 4) == 8) continue;  // NOBITS
    const uint64_t offset = wide ? e.U64(s + 24) : e.U32(s + 16), size = wide ? e.U64(s + 32) : e.U32(s + 20);
    if (!reach(offset, size)) return false;
  }
  const uint16_t type = e.U16(h + 16);
  if (type == 1) r.extension.assign(1, 'o');  // a relocatable object
  r.Measured(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kElfSignatures[] = {{"\x7F" "ELF"sv, 0}};
}  // namespace

extern const Format kElfFormat{kFinderElf, "ELF program", FindElf, kElfSignatures};

}  // namespace carving
