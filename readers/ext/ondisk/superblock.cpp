#include "readers/ext/ondisk/superblock.h"

#include "engine/byte_order.h"
#include "readers/ext/ondisk/group_descriptor.h"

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
  out.copyGroup = le16(s, 0x5A);
  out.compat = le32(s, 0x5C);
  if (s.size() >= 0x254) {
    out.copyGroups[0] = le32(s, 0x24C);
    out.copyGroups[1] = le32(s, 0x250);
  }
  if (out.incompat & kExtIncompat64Bit) {
    out.blockCount |= static_cast<uint64_t>(le32(s, 0x150)) << 32;
    out.freeBlocks |= static_cast<uint64_t>(le32(s, 0x158)) << 32;
  }
  return true;
}

bool PlausibleExtSuperblock(const ExtSuperblock& sb) {
  // Block sizes of 1, 2 and 4 KiB, and up to 64 KiB on some architectures.
  // Revision 0 volumes have no inode size or first-inode fields: 128 and 11.
  const uint32_t inodeSize = sb.InodeSize();
  if (sb.inodeCount == 0 || sb.logBlockSize > 6 || sb.blocksPerGroup == 0 || sb.inodesPerGroup == 0 ||
      (sb.revision != 0 && sb.firstInode == 0) || inodeSize < 128 || (inodeSize & (inodeSize - 1)) != 0 ||
      inodeSize > sb.BlockSize())
    return false;
  // A volume may be smaller than one group (every ext4 volume below 128 MiB
  // with 4 KiB blocks is): its one group is simply short. The free counts
  // are not checked: the kernel writes them back lazily, a crash leaves them
  // stale, and damage to them costs nothing that can be read.
  if (sb.blockCount == 0 || sb.inodesPerGroup > sb.inodeCount) return false;
  return sb.inodeCount % sb.inodesPerGroup == 0;
}

bool ExtCopyGroup(const ExtSuperblock& sb, uint64_t& group) {
  if (sb.copyGroup == 0 || sb.blocksPerGroup == 0 || sb.firstDataBlock >= sb.blockCount) return false;
  const uint64_t groups = (sb.blockCount - sb.firstDataBlock + sb.blocksPerGroup - 1) / sb.blocksPerGroup;
  const bool sparse = (sb.roCompat & kExtRoCompatSparseSuper) != 0;
  const bool sparse2 = (sb.compat & kExtCompatSparseSuper2) != 0;
  for (uint64_t g = sb.copyGroup; g < groups; g += 0x10000) {
    const bool holds = sparse2 ? g == sb.copyGroups[0] || g == sb.copyGroups[1] : ExtGroupHasSuperblock(g, sparse);
    if (holds) {
      group = g;
      return true;
    }
  }
  return false;
}

bool ExtSuperblockOffset(const ExtSuperblock& sb, uint64_t group, uint64_t& bytes) {
  const uint32_t blockSize = sb.BlockSize();
  if (blockSize == 0) return false;
  if (group == 0) {
    bytes = 1024;
    return true;
  }
  // Group g starts at block firstDataBlock + g x blocksPerGroup; its copy
  // fills the start of that block.
  uint64_t block = 0;
  return !zr::MulOverflows(group, sb.blocksPerGroup, block) && !zr::AddOverflows(block, sb.firstDataBlock, block) &&
         !zr::MulOverflows(block, blockSize, bytes);
}

namespace zr {
bool IsExtSuperblock(std::span<const uint8_t> superblock) {
  ExtSuperblock sb;
  return ParseExtSuperblock(superblock, sb) && PlausibleExtSuperblock(sb);
}
}  // namespace zr
