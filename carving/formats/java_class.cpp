// Java class file: 0xCAFEBABE, minor and major version (major 45 or more:
// a Mach-O universal binary shares the magic but has a small architecture
// count there), the constant pool (count - 1 entries; long and double take
// two slots), access flags, this and super class, interfaces, fields,
// methods (each: 6 bytes, attributes) and the class's attributes (name, BE
// u32 length). The file ends after the last attribute: walked, exact.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

// Walks `count` attributes from `at`; false when one runs past the limit.
bool SkipAttributes(FinderContext& c, uint64_t& at, uint64_t limit, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 6 > limit) return false;
    const uint64_t length = zr::be32(c.in.At(at + 2, 4));
    if (length > limit - at - 6) return false;
    at += 6 + length;
  }
  return true;
}

// Walks `count` fields or methods; false when one runs past the limit.
bool SkipMembers(FinderContext& c, uint64_t& at, uint64_t limit, uint32_t count) {
  for (uint32_t i = 0; i < count && c.Running(); ++i) {
    if (at + 8 > limit) return false;
    const uint32_t attributes = zr::be16(c.in.At(at + 6, 2));
    at += 8;
    if (!SkipAttributes(c, at, limit, attributes)) return false;
  }
  return true;
}

bool FindJavaClass(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 10);
  if (zr::be32(h) != 0xCAFEBABE) return false;
  const uint16_t major = zr::be16(h + 6), pool = zr::be16(h + 8);
  if (major < 45 || major > 80 || pool < 2) return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 10;
  for (uint32_t slot = 1; slot < pool; ++slot) {
    if (at + 3 > limit || !c.Running()) {
      r.Broken(std::min(at, limit));
      return true;
    }
    const uint8_t* entry = c.in.At(at, 3);
    uint64_t size = 0;
    switch (entry[0]) {
      case 1: size = 3 + uint64_t{zr::be16(entry + 1)}; break;  // UTF-8 text
      case 7: case 8: case 16: case 19: case 20: size = 3; break;
      case 15: size = 4; break;
      case 3: case 4: case 9: case 10: case 11: case 12: case 17: case 18: size = 5; break;
      case 5: case 6: size = 9; ++slot; break;  // long, double: two slots
      default:
        // Not a constant: refused when it is the first, else damage here.
        if (slot == 1) return false;
        r.Broken(at);
        return true;
    }
    at += size;
  }
  if (at + 8 > limit) {
    r.Broken(std::min(at, limit));
    return true;
  }
  const uint32_t interfaces = zr::be16(c.in.At(at + 6, 2));
  at += 8 + 2ull * interfaces;
  for (int part = 0; part < 2; ++part) {  // fields, then methods
    if (at + 2 > limit) {
      r.Broken(limit);
      return true;
    }
    const uint32_t members = zr::be16(c.in.At(at, 2));
    at += 2;
    if (!SkipMembers(c, at, limit, members)) {
      r.Broken(at);
      return true;
    }
  }
  if (at + 2 > limit) {
    r.Broken(limit);
    return true;
  }
  const uint32_t attributes = zr::be16(c.in.At(at, 2));
  at += 2;
  if (!SkipAttributes(c, at, limit, attributes)) {
    r.Broken(at);
    return true;
  }
  r.Measured(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kJavaClassSignatures[] = {{"\xca\xfe\xba\xbe"sv, 0}};
}  // namespace

extern const Format kJavaClassFormat{kFinderJavaClass, "Java class", FindJavaClass, kJavaClassSignatures};

}  // namespace carving
