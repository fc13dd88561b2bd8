#include "readers/xfs/ondisk/checksum.h"

#include "engine/crc32c.h"

namespace {

uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t length) { return zr::Crc32cUpdate(crc, data, length); }

}  // namespace

XfsChecksum XfsChecksumAt(zr::ByteSpan s, size_t offset) {
  XfsChecksum out;
  if (offset > s.size() || s.size() - offset < 4) return out;
  const uint8_t zero[4] = {};
  uint32_t crc = Crc32c(0xFFFFFFFFu, s.data(), offset);
  crc = Crc32c(crc, zero, 4);
  crc = Crc32c(crc, s.data() + offset + 4, s.size() - offset - 4);
  out.computed = ~crc;
  out.stored = uint32_t(s[offset]) | uint32_t(s[offset + 1]) << 8 | uint32_t(s[offset + 2]) << 16 |
               uint32_t(s[offset + 3]) << 24;
  return out;
}

size_t XfsDirectoryChecksumOffset(zr::ByteSpan b) {
  if (b.size() < 64) return 0;  // every V5 directory header is 64 bytes
  switch (zr::be32(b, 0)) {
    case 0x58444233u:  // XDB3: single-block folder
    case 0x58444433u:  // XDD3: data block
    case 0x58444633u:  // XDF3: free index
      return 4;
    default:
      break;
  }
  switch (zr::be16(b, 8)) {
    case 0x3DF1:  // leaf of a leaf-form folder
    case 0x3DFF:  // leaf of a node-form folder
    case 0x3EBE:  // hash-tree node
      return 12;
    default:
      return 0;
  }
}
