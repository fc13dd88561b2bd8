/*
 * Decodes one block group descriptor out of a table and tells by arithmetic which groups hold
 * superblock copies. The two functions are independent and share no state.
 */
#include "readers/ext/ondisk/group_descriptor.h"

#include "engine/byte_order.h"

using zr::le16;
using zr::le32;

bool ParseExtGroupDescriptor(std::span<const uint8_t> table, uint32_t descriptorSize, uint64_t index,
                             ExtGroupDescriptor& out) {
  if (descriptorSize < 32) return false;
  const uint64_t at = index * descriptorSize;
  // A huge index could make the product above wrap round to a small offset, so the index itself is
  // bounded as well.
  if (index > table.size() || at + descriptorSize > table.size()) return false;
  const auto d = table.subspan(static_cast<size_t>(at), descriptorSize);
  out.blockBitmap = le32(d, 0x00);
  out.inodeBitmap = le32(d, 0x04);
  out.inodeTable = le32(d, 0x08);
  out.flags = le16(d, 0x12);
  out.usedFolders = le16(d, 0x10);
  out.freeInodes = le16(d, 0x0E);
  // Sizes from 32 to 63 keep the low words only, since the high ones lie in the second half.
  if (descriptorSize >= 64) {
    out.blockBitmap |= uint64_t(le32(d, 0x20)) << 32;
    out.inodeBitmap |= uint64_t(le32(d, 0x24)) << 32;
    out.inodeTable |= uint64_t(le32(d, 0x28)) << 32;
    out.usedFolders |= uint32_t(le16(d, 0x30)) << 16;
    out.freeInodes |= uint32_t(le16(d, 0x2E)) << 16;
  }
  return true;
}

bool ExtGroupHasSuperblock(uint64_t group, bool sparseSuper) {
  if (!sparseSuper || group <= 1) return true;
  for (uint64_t base : {3u, 5u, 7u}) {
    // Climbs until the group is met or passed: 49 fails for 3 (27, 81) and 5 (25, 125) but is hit
    // by 7 * 7.
    uint64_t power = base;
    while (power < group) power *= base;
    if (power == group) return true;
  }
  return false;
}
