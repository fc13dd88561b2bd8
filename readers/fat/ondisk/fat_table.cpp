/*
 * Decodes single allocation table entries and recognises a table's opening bytes, without keeping
 * state.
 */
#include "readers/fat/ondisk/fat_table.h"

#include "engine/byte_order.h"

namespace zr {

uint32_t DecodeFatEntry(std::span<const uint8_t> bytes, uint32_t entryBits, uint32_t n) {
  // Too few bytes give 0, which reads the same as a free cluster.
  if (bytes.size() < FatEntryBytes(entryBits)) return 0;
  if (entryBits == 32) return le32(bytes, 0) & 0x0FFFFFFF;
  const uint16_t pair = le16(bytes, 0);
  if (entryBits == 16) return pair;
  // Entry 3 starts at byte 4, mid-byte, so its value is the pair's upper 12 bits; entry 2 takes
  // the lower 12.
  return n & 1 ? pair >> 4 : pair & 0x0FFF;
}

bool IsFatTableStart(std::span<const uint8_t> b, uint32_t entryBits) {
  if (entryBits == 0) return IsFatTableStart(b, 12) || IsFatTableStart(b, 16);
  if (b.size() < 8) return false;
  switch (entryBits) {
    case 12: return b[0] >= 0xF0 && b[1] == 0xFF && b[2] == 0xFF;
    case 16: return b[0] >= 0xF0 && b[1] == 0xFF && (le16(b, 2) | 0xC000) >= 0xFFF8;
    case 32:
      return b[0] >= 0xF0 && (le32(b, 0) & 0x0FFFFF00) == 0x0FFFFF00 &&
             ((le32(b, 4) | 0x0C000000) & 0x0FFFFFFF) >= 0x0FFFFFF8;
    default: return false;
  }
}

}  // namespace zr
