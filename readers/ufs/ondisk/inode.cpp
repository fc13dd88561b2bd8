#include "readers/ufs/ondisk/inode.h"

#include <algorithm>
#include <climits>

using zr::UfsRead16;
using zr::UfsRead32;
using zr::UfsRead64;

namespace {
// The 32-bit field of a 64-bit UFS2 time: the seconds clamped to 32 signed
// bits, as the record keeps them.
uint32_t Time32(int64_t t) {
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX)));
}
ExtTime Wide(int64_t seconds, uint32_t nanoseconds) {
  return {seconds, nanoseconds < 1000000000u ? nanoseconds : 0};  // a damaged fraction keeps the second
}
}  // namespace

bool ParseUfsInode(std::span<const uint8_t> s, const UfsInodeLayout& l, ExtInode& out) {
  out = {};
  if (s.size() < l.Bytes()) return false;
  out.mode = UfsRead16(s, 0, l.order);
  out.linksCount = UfsRead16(s, 2, l.order);
  if (l.version == 2) {
    out.size = UfsRead64(s, 16, l.order);
    out.accessTime = Time32(static_cast<int64_t>(UfsRead64(s, 32, l.order)));
    out.modificationTime = Time32(static_cast<int64_t>(UfsRead64(s, 40, l.order)));
    out.changeTime = Time32(static_cast<int64_t>(UfsRead64(s, 48, l.order)));
    // di_mtimensec at 64, di_ctimensec at 72.
    out.modification = Wide(static_cast<int64_t>(UfsRead64(s, 40, l.order)), UfsRead32(s, 64, l.order));
    out.change = Wide(static_cast<int64_t>(UfsRead64(s, 48, l.order)), UfsRead32(s, 72, l.order));
  } else {
    out.size = UfsRead64(s, 8, l.order);
    out.accessTime = UfsRead32(s, 16, l.order);
    out.modificationTime = UfsRead32(s, 24, l.order);
    out.changeTime = UfsRead32(s, 32, l.order);
    // Signed 32-bit seconds, each followed by its nanoseconds.
    out.modification = Wide(static_cast<int32_t>(out.modificationTime), UfsRead32(s, 28, l.order));
    out.change = Wide(static_cast<int32_t>(out.changeTime), UfsRead32(s, 36, l.order));
  }
  return true;
}

uint64_t UfsInodePointer(std::span<const uint8_t> s, const UfsInodeLayout& l, int i) {
  // AddBlock and AddIndirect skip pointer 0, so a bad index or short span maps nothing.
  if (i < 0 || i >= 15 || s.size() < l.Bytes()) return 0;
  // Pointer 12 is at 40 + 12 x 4 = 88 in UFS1 and at 112 + 12 x 8 = 208 in UFS2.
  const size_t at = l.PointerField() + size_t(i) * l.PointerBytes();
  return l.version == 2 ? UfsRead64(s, at, l.order) : UfsRead32(s, at, l.order);
}
