#include "readers/xfs/ondisk/inode.h"

#include <array>

using zr::be16;
using zr::be32;
using zr::be64;

namespace {

// Unix seconds of a timestamp field. A bigtime field counts nanoseconds from
// 1901-12-13 20:45:52 UTC, which is Unix time -2^31.
int64_t TimestampSeconds(zr::ByteSpan s, size_t offset, bool bigTime) {
  if (bigTime) return static_cast<int64_t>(be64(s, offset) / 1000000000ULL) - 2147483648LL;
  return static_cast<int32_t>(be32(s, offset));
}

// CRC32C (Castagnoli, reflected), continuing from `crc`.
uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t length) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0x82F63B78u : 0);
      t[i] = c;
    }
    return t;
  }();
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

constexpr size_t kChecksumOffset = 100;

}  // namespace

bool XfsInodeChecksumOk(zr::ByteSpan s) {
  if (s.size() < kChecksumOffset + 4) return false;
  const uint8_t zero[4] = {};
  uint32_t crc = Crc32c(0xFFFFFFFFu, s.data(), kChecksumOffset);
  crc = Crc32c(crc, zero, 4);
  crc = Crc32c(crc, s.data() + kChecksumOffset + 4, s.size() - kChecksumOffset - 4);
  const uint32_t stored = uint32_t(s[kChecksumOffset]) | uint32_t(s[kChecksumOffset + 1]) << 8 |
                          uint32_t(s[kChecksumOffset + 2]) << 16 | uint32_t(s[kChecksumOffset + 3]) << 24;
  return ~crc == stored;
}

bool ParseXfsInodeCore(zr::ByteSpan s, const XfsGeometry& g, XfsInodeCore& out) {
  if (s.size() < g.InodeCoreSize() || be16(s, 0) != 0x494E) return false;  // "IN"
  out.mode = be16(s, 2);
  out.version = s[4];
  out.format = s[5];
  out.flags2 = g.v5 ? be64(s, 120) : 0;
  out.inodeNumber = g.v5 ? be64(s, 152) : 0;
  const bool bigTime = g.v5 && (out.flags2 & 0x8) != 0;
  out.modificationTime = TimestampSeconds(s, 40, bigTime);
  out.changeTime = TimestampSeconds(s, 48, bigTime);
  out.size = be64(s, 56);
  out.blocksInUse = be64(s, 64);
  const bool largeCounts = g.v5 && (out.flags2 & 0x10) != 0;
  out.extentCount = largeCounts ? be64(s, 24) : be32(s, 76);
  out.attributeForkOffset = s[82];
  out.generation = be32(s, 92);
  return true;
}

zr::ByteSpan XfsDataFork(zr::ByteSpan inode, const XfsInodeCore& core, const XfsGeometry& g) {
  const size_t start = g.InodeCoreSize();
  if (inode.size() <= start) return {};
  size_t length = inode.size() - start;
  if (core.attributeForkOffset != 0) {
    const size_t attr = static_cast<size_t>(core.attributeForkOffset) * 8;
    if (attr > length) return {};
    length = attr;
  }
  return inode.subspan(start, length);
}
