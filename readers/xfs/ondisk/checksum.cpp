#include "readers/xfs/ondisk/checksum.h"

#include <array>

namespace {

// CRC32C (Castagnoli, reflected), continuing from `crc`: eight bytes per
// step through eight tables (a directory walk checks every block it reads).
uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t length) {
  static const auto tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0x82F63B78u : 0);
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  for (; length >= 8; data += 8, length -= 8) {
    const uint32_t low = crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                uint32_t(data[3]) << 24);
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][data[4]] ^ tables[2][data[5]] ^ tables[1][data[6]] ^ tables[0][data[7]];
  }
  for (; length > 0; ++data, --length) crc = tables[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return crc;
}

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
