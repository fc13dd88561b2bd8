/*
 * Extracts one little-endian FAT entry; too few bytes give 0, the free value.
 */
#include "readers/fat/ondisk/fat_table.h"

#include "engine/byte_order.h"

namespace zr {

uint32_t DecodeFatEntry(std::span<const uint8_t> bytes, uint32_t entryBits, uint32_t n) {
  if (bytes.size() < FatEntryBytes(entryBits)) return 0;
  if (entryBits == 32) return le32(bytes, 0) & 0x0FFFFFFF;
  const uint16_t pair = le16(bytes, 0);
  if (entryBits == 16) return pair;
  // Pair 0x1234 gives 0x123 for odd n, 0x234 for even.
  return n & 1 ? pair >> 4 : pair & 0x0FFF;
}

}  // namespace zr
