/*
 * Turns raw superblock bytes into a UfsSuperblock and judges whether its geometry is usable. The
 * magic settles the byte order first, and every later field is read in that order.
 * ParseUfsSuperblock checks nothing but the magic, so its values are raw claims from the disk
 * until PlausibleUfsSuperblock has passed them. The bounded readers serve other UFS structures
 * too, and GroupStart turns a group number into a fragment number.
 */
#include "readers/ufs/ondisk/superblock.h"

#include "engine/byte_order.h"

namespace zr {
namespace {
// Neither magic is the byte swap of the other (0x00011954 swaps to 0x54190100), so one 32-bit read
// settles both version and byte order.
constexpr uint32_t kUfs1Magic = 0x00011954;
constexpr uint32_t kUfs2Magic = 0x19540119;
constexpr size_t kUfsMagicOffset = 1372;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
}  // namespace

UfsByteOrder ProbeUfsSuperblock(std::span<const uint8_t> s) {
  if (s.size() < kUfsMagicOffset + 4) return UfsByteOrder::None;
  const uint32_t magic = le32(s, kUfsMagicOffset);
  if (magic == kUfs2Magic || magic == kUfs1Magic) return UfsByteOrder::Native;
  const uint32_t swapped = swap32(magic);
  if (swapped == kUfs2Magic || swapped == kUfs1Magic) return UfsByteOrder::Swapped;
  return UfsByteOrder::None;
}

uint32_t UfsField32(std::span<const uint8_t> s, size_t offset, UfsByteOrder order) {
  return UfsRead32(s, offset, order);
}

// In all three readers the offset is compared with the size first, so the subtraction cannot wrap.
// Any order but Swapped, None included, reads little-endian.
uint16_t UfsRead16(std::span<const uint8_t> s, size_t offset, UfsByteOrder order) {
  if (offset > s.size() || s.size() - offset < 2) return 0;
  return order == UfsByteOrder::Swapped ? be16(s, offset) : le16(s, offset);
}

uint32_t UfsRead32(std::span<const uint8_t> s, size_t offset, UfsByteOrder order) {
  if (offset > s.size() || s.size() - offset < 4) return 0;
  return order == UfsByteOrder::Swapped ? be32(s, offset) : le32(s, offset);
}

uint64_t UfsRead64(std::span<const uint8_t> s, size_t offset, UfsByteOrder order) {
  if (offset > s.size() || s.size() - offset < 8) return 0;
  return order == UfsByteOrder::Swapped ? be64(s, offset) : le64(s, offset);
}

// With 1000 fragments per group, offset 8 and mask 0xFFFFFFF0, group 18 starts at 18000 + 8 * (18
// & 15) = 18016. The mask is sign-extended before it is inverted, so its upper 32 bits do not let
// high bits of the group number through.
uint64_t UfsSuperblock::GroupStart(uint64_t group) const {
  const uint64_t base = uint64_t(fragmentsPerGroup) * group;
  if (version != 1) return base;
  return base + uint64_t(groupOffset) * (group & ~uint64_t(int64_t(int32_t(groupMask))));
}

bool ParseUfsSuperblock(std::span<const uint8_t> s, UfsSuperblock& out) {
  out = {};
  out.order = ProbeUfsSuperblock(s);
  if (out.order == UfsByteOrder::None) return false;
  // Captures `out` by reference, so the order must be set before the first call.
  auto f = [&](size_t offset) { return UfsRead32(s, offset, out.order); };
  out.version = f(kUfsMagicOffset) == kUfs2Magic ? 2 : 1;
  out.superblockFragment = f(8);
  out.groupHeaderFragment = f(12);
  out.inodeFragment = f(16);
  out.dataFragment = f(20);
  out.groupOffset = f(24);
  out.groupMask = f(28);
  out.groups = f(44);
  out.blockSize = f(48);
  out.fragmentSize = f(52);
  out.inodesPerGroup = f(184);
  out.fragmentsPerGroup = f(188);
  out.maxSymlinkLength = static_cast<int32_t>(f(1320));
  out.oldDirectoryFormat = out.version == 1 && f(1324) < 2;
  return true;
}

bool PlausibleUfsSuperblock(const UfsSuperblock& sb, std::string* why) {
  auto refuse = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  using std::to_string;
  if (sb.order == UfsByteOrder::None) return refuse("no magic");
  if (!IsPowerOfTwo(sb.blockSize) || sb.blockSize > 65536)
    return refuse("block size " + to_string(sb.blockSize) + " is no power of two up to 65536");
  // The fragment size is known to be non-zero before the division, as the tests run left to right.
  // A 32768-byte block takes 4096-byte fragments (8 a block) but not 2048-byte ones (16).
  if (!IsPowerOfTwo(sb.fragmentSize) || sb.fragmentSize < 512 || sb.fragmentSize > sb.blockSize ||
      sb.blockSize / sb.fragmentSize > 8)
    return refuse("fragment size " + to_string(sb.fragmentSize) + " is no power of two from 512 and an eighth of the " +
                  to_string(sb.blockSize) + "-byte block to the block");
  if (sb.groups == 0) return refuse("cylinder groups 0");
  if (sb.inodesPerGroup == 0) return refuse("inodes per group 0");
  if (sb.fragmentsPerGroup == 0) return refuse("fragments per group 0");
  // The inodes lie between the inode fragment and the data fragment, all
  // within the group.
  const uint64_t inodeBytes = uint64_t(sb.inodesPerGroup) * sb.InodeSize();
  const uint64_t inodeEnd = uint64_t(sb.inodeFragment) * sb.fragmentSize + inodeBytes;
  if (sb.superblockFragment > sb.inodeFragment || sb.inodeFragment >= sb.dataFragment ||
      sb.dataFragment > sb.fragmentsPerGroup)
    return refuse("superblock, inode and data fragments " + to_string(sb.superblockFragment) + ", " +
                  to_string(sb.inodeFragment) + ", " + to_string(sb.dataFragment) + " are not in that order within the " +
                  to_string(sb.fragmentsPerGroup) + " fragments of a group");
  // Compared in bytes, in 64 bits, so that 32-bit products do not wrap. 2048 inodes of 128 bytes
  // from fragment 32 of 2048 bytes end at byte 327680, so the data fragment must be 160 or higher.
  if (inodeEnd > uint64_t(sb.dataFragment) * sb.fragmentSize)
    return refuse("inodes per group " + to_string(sb.inodesPerGroup) + " overrun the inode area before fragment " +
                  to_string(sb.dataFragment));
  return true;
}

}  // namespace zr
