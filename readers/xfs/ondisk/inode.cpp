/*
 * Decodes big-endian inode cores into XfsInodeCore and finds the data fork behind them. The core
 * has to be parsed first, because XfsDataFork relies on the attribute fork offset that
 * ParseXfsInodeCore stored. The checksum test stands apart: the parser does not run it.
 */
#include "readers/xfs/ondisk/inode.h"

#include "readers/xfs/ondisk/checksum.h"

using zr::be16;
using zr::be32;
using zr::be64;

namespace {

// Unix seconds of a timestamp field. A bigtime field counts nanoseconds from
// 1901-12-13 20:45:52 UTC, which is Unix time -2^31 (to 2486); an older one
// is signed 32-bit seconds and 32-bit nanoseconds.
int64_t TimestampSeconds(zr::ByteSpan s, size_t offset, bool bigTime) {
  // Dividing while still unsigned keeps counts above 2^63 positive; a count of 0 gives
  // -2147483648.
  if (bigTime) return static_cast<int64_t>(be64(s, offset) / 1000000000ULL) - 2147483648LL;
  return static_cast<int32_t>(be32(s, offset));
}
uint32_t TimestampNanoseconds(zr::ByteSpan s, size_t offset, bool bigTime) {
  const uint64_t nanoseconds = bigTime ? be64(s, offset) % 1000000000ULL : be32(s, offset + 4);
  return nanoseconds < 1000000000ULL ? static_cast<uint32_t>(nanoseconds) : 0;  // damaged: the second is kept
}

constexpr size_t kChecksumOffset = 100;

}  // namespace

bool XfsInodeChecksumOk(zr::ByteSpan s) {
  if (s.size() < kChecksumOffset + 4) return false;
  return XfsChecksumAt(s, kChecksumOffset).Ok();
}

bool ParseXfsInodeCore(zr::ByteSpan s, const XfsGeometry& g, XfsInodeCore& out) {
  // This size test covers the fixed offsets read below: the last V4 field ends at byte 96 of 100,
  // the last V5 one at 160 of 176. On false, out is left untouched.
  if (s.size() < g.InodeCoreSize() || be16(s, 0) != 0x494E) return false;  // "IN"
  out.mode = be16(s, 2);
  out.version = s[4];
  out.format = s[5];
  out.flags2 = g.v5 ? be64(s, 120) : 0;
  out.inodeNumber = g.v5 ? be64(s, 152) : 0;
  const bool bigTime = g.v5 && (out.flags2 & 0x8) != 0;
  out.modificationTime = TimestampSeconds(s, 40, bigTime);
  out.changeTime = TimestampSeconds(s, 48, bigTime);
  out.modificationNanoseconds = TimestampNanoseconds(s, 40, bigTime);
  out.changeNanoseconds = TimestampNanoseconds(s, 48, bigTime);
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
  // Zero means no attribute fork, so the data fork runs to the inode's end. Otherwise 15 units in
  // a 256-byte V4 inode give 120 of the 156 bytes after the core.
  if (core.attributeForkOffset != 0) {
    const size_t attr = static_cast<size_t>(core.attributeForkOffset) * 8;
    if (attr > length) return {};
    length = attr;
  }
  return inode.subspan(start, length);
}
