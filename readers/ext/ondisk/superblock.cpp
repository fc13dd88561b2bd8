#include "readers/ext/ondisk/superblock.h"

#include "engine/byte_order.h"

using zr::le16;
using zr::le32;

bool ParseExtSuperblock(std::span<const uint8_t> s, ExtSuperblock& out) {
  if (s.size() < kExtSuperblockBytes || le16(s, 0x38) != 0xEF53) return false;
  out.inodeCount = le32(s, 0);
  out.blockCount = le32(s, 0x04);
  out.freeBlocks = le32(s, 0x0C);
  out.freeInodes = le32(s, 0x10);
  out.logBlockSize = le32(s, 0x18);
  out.blocksPerGroup = le32(s, 0x20);
  out.inodesPerGroup = le32(s, 0x28);
  out.firstInode = le32(s, 0x54);
  out.inodeSize = le16(s, 0x58);
  out.incompat = le32(s, 0x60);
  out.roCompat = le32(s, 0x64);
  out.firstDataBlock = le32(s, 0x14);
  out.revision = le32(s, 0x4C);
  out.descriptorSizeField = le16(s, 0xFE);
  out.firstMetaGroup = le32(s, 0x104);
  if (out.incompat & kExtIncompat64Bit) {
    out.blockCount |= static_cast<uint64_t>(le32(s, 0x150)) << 32;
    out.freeBlocks |= static_cast<uint64_t>(le32(s, 0x158)) << 32;
  }
  return true;
}

bool PlausibleExtSuperblock(const ExtSuperblock& sb) {
  // Block sizes of 1, 2 and 4 KiB, and up to 64 KiB on some architectures.
  if (sb.inodeCount == 0 || sb.logBlockSize > 6 || sb.blocksPerGroup == 0 || sb.inodesPerGroup == 0 ||
      sb.firstInode == 0 || sb.inodeSize == 0)
    return false;
  // A volume may be smaller than one group (every ext4 volume below 128 MiB
  // with 4 KiB blocks is): its one group is simply short.
  if (sb.freeBlocks > sb.blockCount || sb.blockCount == 0) return false;
  if (sb.freeInodes > sb.inodeCount || sb.inodesPerGroup > sb.inodeCount) return false;
  return sb.inodeCount % sb.inodesPerGroup == 0;
}

namespace zr {
bool IsExtSuperblock(std::span<const uint8_t> superblock) {
  ExtSuperblock sb;
  return ParseExtSuperblock(superblock, sb) && PlausibleExtSuperblock(sb);
}
}  // namespace zr
