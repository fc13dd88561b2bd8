/*
 * Recomputes the checksums of ext4 metadata structures and puts each beside the value stored on
 * disk; comparing the two is left to the caller. The volume seed comes first: inodes and group
 * descriptors start from it, while extent and folder blocks start from the inode seed derived from
 * it. Only the CRC-16 form of the group descriptor does without a seed and takes the UUID itself.
 */
#include "readers/ext/ondisk/checksum.h"

#include "engine/byte_order.h"
#include "engine/crc32c.h"

using zr::le16;
using zr::le32;

namespace {

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t length) { return zr::Crc32cUpdate(crc, data, length); }

// Spells the value out in little-endian order, so the result does not depend on the host's byte
// order.
uint32_t CrcLe32(uint32_t crc, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return Crc(crc, bytes, 4);
}

// Works bit by bit from the low end; 0xA001 is the polynomial 0x8005 with its bits reversed, as
// the reflected form needs.
uint16_t Crc16(uint16_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc >> 1) ^ (crc & 1 ? 0xA001 : 0));
  }
  return crc;
}

constexpr uint8_t kZeros[4] = {0, 0, 0, 0};
constexpr size_t kInodeLow = 0x7C, kInodeHigh = 0x82, kInodeExtra = 0x80, kOldInode = 128;
constexpr size_t kDescriptorField = 0x1E;
constexpr size_t kExtentHeader = 12, kExtentEntry = 12;
constexpr size_t kLeafTail = 12;
constexpr uint8_t kLeafTailType = 0xDE;

}  // namespace

uint32_t ExtVolumeChecksumSeed(std::span<const uint8_t> sb) {
  // The stored seed at 0x270 is the furthest field read, so its end, 0x274, is the least length
  // accepted; a shorter span yields a seed of 0.
  if (sb.size() < 0x274) return 0;
  if (le32(sb.data() + 0x60) & kExtIncompatChecksumSeed) return le32(sb.data() + 0x270);
  return Crc(0xFFFFFFFFu, sb.data() + 0x68, 16);
}

uint32_t ExtInodeChecksumSeed(uint32_t volumeSeed, uint32_t inode, uint32_t generation) {
  // Passing one CRC on as the start of the next gives the CRC of the joined bytes, so the order,
  // number before generation, is part of the result.
  return CrcLe32(CrcLe32(volumeSeed, inode), generation);
}

bool ExtInodeChecksum(std::span<const uint8_t> inode, uint32_t volumeSeed, uint32_t number, ExtChecksum& out) {
  if (inode.size() < kOldInode) return false;
  const uint8_t* b = inode.data();
  // The high half lives in the extra fields when they reach past it.
  const bool high = inode.size() >= kInodeHigh + 2 && kOldInode + le16(b + kInodeExtra) >= kInodeHigh + 2;
  uint32_t crc = ExtInodeChecksumSeed(volumeSeed, number, le32(b + 0x64));
  crc = Crc(crc, b, kInodeLow);
  // The checksum field goes in as zeros instead of being skipped, which keeps all later bytes at
  // their place in the sum. A 256-byte inode with the high half is fed as 124 + 2 + 2 + 2 + 2 +
  // 124 bytes.
  crc = Crc(crc, kZeros, 2);
  crc = Crc(crc, b + kInodeLow + 2, kOldInode - kInodeLow - 2);
  if (inode.size() > kOldInode) {
    if (high) {
      crc = Crc(crc, b + kOldInode, kInodeHigh - kOldInode);
      crc = Crc(crc, kZeros, 2);
      crc = Crc(crc, b + kInodeHigh + 2, inode.size() - kInodeHigh - 2);
    } else {
      crc = Crc(crc, b + kOldInode, inode.size() - kOldInode);
    }
  }
  out.stored = le16(b + kInodeLow) | (high ? uint32_t(le16(b + kInodeHigh)) << 16 : 0);
  // Without a high half only 16 bits are stored, so the computed value is cut to match or the two
  // could hardly ever be equal.
  out.computed = high ? crc : crc & 0xFFFF;
  out.digits = high ? 8 : 4;
  return true;
}

bool ExtExtentBlockChecksum(std::span<const uint8_t> block, uint32_t inodeSeed, ExtChecksum& out) {
  // Without the magic the entry limit, and so where the tail lies, is unknown.
  if (block.size() < kExtentHeader || le16(block.data()) != 0xF30A) return false;
  // The tail's place follows from the maximum at offset 4, not from the entries in use: in a
  // 4096-byte block with a maximum of 340 it is 12 + 340 * 12 = 4092, the last four bytes.
  const size_t tail = kExtentHeader + size_t(le16(block.data() + 4)) * kExtentEntry;
  if (tail + 4 > block.size()) return false;
  out.stored = le32(block.data() + tail);
  out.computed = Crc(inodeSeed, block.data(), tail);
  return true;
}

bool ExtFolderLeafChecksum(std::span<const uint8_t> block, uint32_t inodeSeed, ExtChecksum& out) {
  if (block.size() < kLeafTail) return false;
  const uint8_t* t = block.data() + block.size() - kLeafTail;
  // The tail is shaped like an unused directory record; unless all four fields fit, the last 12
  // bytes may be ordinary entries and are not read as a checksum.
  if (le32(t) != 0 || le16(t + 4) != kLeafTail || t[6] != 0 || t[7] != kLeafTailType) return false;
  out.stored = le32(t + 8);
  out.computed = Crc(inodeSeed, block.data(), block.size() - kLeafTail);
  return true;
}

bool ExtFolderIndexChecksum(std::span<const uint8_t> block, bool root, uint32_t inodeSeed, ExtChecksum& out) {
  // The root: "." (12 bytes), ".." and the 8-byte index information, whose
  // length sits at 0x1D; any other index block: one empty record of 8 bytes.
  size_t countAt = 8;
  if (root) {
    if (block.size() < 0x20 || block[0x1D] != 8) return false;
    countAt = 0x20;
  }
  if (countAt + 4 > block.size()) return false;
  const size_t limit = le16(block.data() + countAt);
  const size_t count = le16(block.data() + countAt + 2);
  // The first 8-byte slot holds limit and count themselves and is included in both. In a 4096-byte
  // block below the root a limit of 510 puts the tail at 8 + 510 * 8 = 4088.
  const size_t tail = countAt + limit * 8;
  if (count > limit || tail + 8 > block.size()) return false;
  // Slots between count and limit stay out of the sum, so stale bytes there do not affect it.
  uint32_t crc = Crc(inodeSeed, block.data(), countAt + count * 8);
  crc = Crc(crc, block.data() + tail, 4);
  crc = Crc(crc, kZeros, 4);
  out.stored = le32(block.data() + tail + 4);
  out.computed = crc;
  return true;
}

bool ExtGroupDescriptorChecksum(std::span<const uint8_t> d, uint32_t volumeSeed, uint32_t group, ExtChecksum& out) {
  if (d.size() < kDescriptorField + 2) return false;
  uint32_t crc = CrcLe32(volumeSeed, group);
  crc = Crc(crc, d.data(), kDescriptorField);
  crc = Crc(crc, kZeros, 2);
  crc = Crc(crc, d.data() + kDescriptorField + 2, d.size() - kDescriptorField - 2);
  out.stored = le16(d.data() + kDescriptorField);
  out.computed = crc & 0xFFFF;
  out.digits = 4;
  return true;
}

bool ExtGroupDescriptorCrc16(std::span<const uint8_t> d, std::span<const uint8_t> uuid, uint32_t group,
                             ExtChecksum& out) {
  if (d.size() < kDescriptorField + 2 || uuid.size() != 16) return false;
  const uint8_t number[4] = {uint8_t(group), uint8_t(group >> 8), uint8_t(group >> 16), uint8_t(group >> 24)};
  uint16_t crc = Crc16(0xFFFF, uuid.data(), uuid.size());
  crc = Crc16(crc, number, 4);
  crc = Crc16(crc, d.data(), kDescriptorField);
  // Here the checksum field is left out altogether, unlike the CRC32C form, which feeds two zero
  // bytes for it. With a 32-byte descriptor nothing remains after the field and this step adds no
  // bytes.
  crc = Crc16(crc, d.data() + kDescriptorField + 2, d.size() - kDescriptorField - 2);
  out.stored = le16(d.data() + kDescriptorField);
  out.computed = crc;
  out.digits = 4;
  return true;
}
