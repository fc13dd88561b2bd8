#include "readers/ufs/ondisk/superblock.h"

#include "engine/byte_order.h"

namespace zr {
namespace {
constexpr uint32_t kUfs1Magic = 0x00011954;
constexpr uint32_t kUfs2Magic = 0x19540119;
constexpr size_t kUfsMagicOffset = 1372;
}  // namespace

UfsByteOrder ProbeUfsSuperblock(std::span<const uint8_t> s) {
  if (s.size() < kUfsMagicOffset + 4) return UfsByteOrder::None;
  const uint32_t magic = le32(s, kUfsMagicOffset);
  if (magic == kUfs2Magic || magic == kUfs1Magic) return UfsByteOrder::Native;
  const uint32_t swapped = swap32(magic);
  if (swapped == kUfs2Magic || swapped == kUfs1Magic) return UfsByteOrder::Swapped;
  return UfsByteOrder::None;
}

uint32_t UfsField32(std::span<const uint8_t> s, size_t offset, UfsByteOrder order) {
  if (offset + 4 > s.size()) return 0;
  return order == UfsByteOrder::Swapped ? be32(s, offset) : le32(s, offset);
}

}  // namespace zr
