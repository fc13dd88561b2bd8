/*
 * Decides from one header block whether an HFS+ volume starts here or lies inside a wrapper. The
 * wrapper test comes first, because it gives the offset at which the header to be checked is read.
 */
#include "readers/hfs/ondisk/volume_header.h"

#include <cstring>

#include "engine/byte_order.h"

namespace zr {

bool IsHfsPlusHeader(std::span<const uint8_t> h, uint32_t diskBytesPerSector) {
  if (h.size() < 512) return false;
  const uint16_t signature = be16(h, 0);
  if (signature != 0x482B && signature != 0x4858) return false;
  const uint32_t blockSize = be32(h, 40);
  if (blockSize == 0 || be64(h, 272) == 0) return false;
  for (size_t offset : {280, 284, 288, 292, 16, 60, 200, 204, 208, 212, 32, 36, 20, 44})
    if (be32(h, offset) == 0) return false;
  if (be64(h, 192) == 0) return false;
  if (diskBytesPerSector == 0 || blockSize % diskBytesPerSector != 0) return false;
  return blockSize < 32768;
}

bool HfsWrapperEmbeddedOffset(std::span<const uint8_t> m, uint64_t& offset) {
  if (m.size() < 0x82 || be16(m, 0) != 0x4244 || be16(m, 0x7C) != 0x482B) return false;
  const uint32_t blockSize = be32(m, 0x14);
  if (blockSize == 0 || blockSize % 512 != 0 || be16(m, 0x80) == 0) return false;
  // Widened before multiplying so large volumes do not wrap. First block at sector 16, start block
  // 2 and 4096-byte blocks give 8192 + 8192 = 16384.
  offset = uint64_t(be16(m, 0x1C)) * 512 + uint64_t(be16(m, 0x7E)) * blockSize;
  return true;
}

}  // namespace zr
