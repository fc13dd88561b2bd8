/*
 * Decodes the blocks of an ext journal, whose fields are big-endian, and verifies their checksums.
 * The superblock is parsed first: its incompat bits decide how wide tags and revoke records are
 * and whether blocks end in a checksum, and its UUID seeds the sums. Each parser tests the common
 * header and its block type before reading on, and descriptor and revoke parsing append to the
 * caller's vector without clearing it.
 */
#include "readers/ext/ondisk/journal.h"

#include <algorithm>

#include "engine/byte_order.h"
#include "engine/crc32c.h"

using zr::be32;

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kUuidBytes = 16;
constexpr size_t kTailBytes = 4;

}  // namespace

bool ParseJournalHeader(std::span<const uint8_t> block, JournalHeader& out) {
  if (block.size() < kHeaderBytes || be32(block.data()) != kJournalMagic) return false;
  out.type = be32(block.data() + 4);
  out.sequence = be32(block.data() + 8);
  return true;
}

bool ParseJournalSuperblock(std::span<const uint8_t> block, JournalSuperblock& out) {
  JournalHeader header;
  if (block.size() < 0x30 || !ParseJournalHeader(block, header) ||
      (header.type != kJournalSuperblockV1 && header.type != kJournalSuperblockV2))
    return false;
  const uint8_t* b = block.data();
  // Reset only once the header is accepted. A false result from the geometry check at the end
  // still leaves the decoded fields in `out`.
  out = {};
  out.version = header.type == kJournalSuperblockV1 ? 1 : 2;
  out.blockSize = be32(b + 0x0C);
  out.maxLength = be32(b + 0x10);
  out.first = be32(b + 0x14);
  out.sequence = be32(b + 0x18);
  out.start = be32(b + 0x1C);
  if (out.version == 2) {
    out.compat = be32(b + 0x24);
    out.incompat = be32(b + 0x28);
    out.roCompat = be32(b + 0x2C);
    if (block.size() >= 0x40) std::copy(b + 0x30, b + 0x40, out.uuid.begin());
    // The fast-commit area ends the journal: 256 blocks when the count is 0.
    if (out.incompat & kJournalIncompatFastCommit) {
      const uint32_t count = block.size() >= 0x58 ? be32(b + 0x54) : 0;
      out.fastCommitBlocks = count != 0 ? count : 256;
    }
  }
  const uint32_t bs = out.blockSize;
  // The block size must be a power of two: 4096 & 4095 is 0, while 3072 & 3071 is 2048 and is
  // refused. The log cannot begin at block 0 or at or beyond the journal's length.
  return bs >= 1024 && bs <= 65536 && (bs & (bs - 1)) == 0 && out.first != 0 && out.first < out.maxLength;
}

// Gives 16 bytes with v3 checksums; otherwise 14 with v2 or 12 without when block numbers have 64
// bits, and 10 or 8 when the high word is dropped.
uint32_t JournalTagBytes(uint32_t incompat) {
  if (incompat & kJournalIncompatCsumV3) return 16;
  const uint32_t base = (incompat & kJournalIncompatCsumV2) ? 14 : 12;
  return (incompat & kJournalIncompat64Bit) ? base : base - 4;
}

bool ParseJournalDescriptor(std::span<const uint8_t> block, uint32_t incompat, size_t limit,
                            std::vector<JournalTag>& out) {
  JournalHeader header;
  if (!ParseJournalHeader(block, header) || header.type != kJournalDescriptor) return false;
  const size_t tagBytes = JournalTagBytes(incompat);
  const bool tail = (incompat & (kJournalIncompatCsumV2 | kJournalIncompatCsumV3)) != 0;
  const size_t end = block.size() - (tail && block.size() >= kHeaderBytes + kTailBytes ? kTailBytes : 0);
  const bool v3 = (incompat & kJournalIncompatCsumV3) != 0;
  const bool wide = (incompat & kJournalIncompat64Bit) != 0;
  size_t at = kHeaderBytes;
  // `limit` bounds the total in `out`, including tags that were there before the call.
  while (at + tagBytes <= end && out.size() < limit) {
    const uint8_t* t = block.data() + at;
    JournalTag tag;
    tag.block = be32(t);
    // The v3 tag has 32-bit flags at 4 and its checksum at 12; the older layout packs a 16-bit
    // checksum at 4 and 16-bit flags at 6. The high block word is at 8 in both.
    tag.flags = v3 ? be32(t + 4) : zr::be16(t + 6);
    tag.checksum = v3 ? be32(t + 12) : zr::be16(t + 4);
    if (wide) tag.block |= uint64_t(be32(t + 8)) << 32;
    out.push_back(tag);
    at += tagBytes;
    if (tag.flags & kJournalTagLast) break;
    // A tag without the same-UUID flag is followed by 16 UUID bytes. With v3 tags the first lies
    // at 12, its UUID at 28 and the next tag at 44.
    if (!(tag.flags & kJournalTagSameUuid)) at += kUuidBytes;
  }
  return true;
}

bool ParseJournalRevoke(std::span<const uint8_t> block, uint32_t incompat, std::vector<uint64_t>& out) {
  JournalHeader header;
  if (block.size() < 16 || !ParseJournalHeader(block, header) || header.type != kJournalRevoke) return false;
  const bool tail = (incompat & (kJournalIncompatCsumV2 | kJournalIncompatCsumV3)) != 0;
  const size_t room = block.size() - (tail ? kTailBytes : 0);
  // The count at offset 12 is in bytes and includes the 16 before the first record: 32 means two
  // 64-bit numbers. It is capped so that a damaged count cannot lead past the block or into its
  // checksum.
  const size_t used = std::min<size_t>(be32(block.data() + 12), room);
  const size_t width = (incompat & kJournalIncompat64Bit) ? 8 : 4;
  for (size_t at = 16; at + width <= used; at += width)
    out.push_back(width == 8 ? zr::be64(block.data() + at) : be32(block.data() + at));
  return true;
}

bool ParseJournalCommit(std::span<const uint8_t> block, uint64_t& seconds) {
  JournalHeader header;
  if (!ParseJournalHeader(block, header) || header.type != kJournalCommit) return false;
  // A commit block too short for its time field is still accepted, with 0 for the seconds.
  seconds = block.size() >= 0x3C ? zr::be64(block.data() + 0x30) : 0;
  return true;
}

namespace {

bool HasChecksums(const JournalSuperblock& super) {
  return (super.incompat & (kJournalIncompatCsumV2 | kJournalIncompatCsumV3)) != 0;
}

uint32_t Seed(const JournalSuperblock& super) {
  return zr::Crc32cUpdate(0xFFFFFFFFu, super.uuid.data(), super.uuid.size());
}

}  // namespace

bool JournalCopyChecksumMatches(const JournalSuperblock& super, const JournalTag& tag, uint32_t sequence,
                                std::span<const uint8_t> copy) {
  // True here means that there is nothing to compare, not that the copy has been verified.
  if (!HasChecksums(super)) return true;
  // The sequence is hashed in front of the data, so an identical copy left over from another
  // transaction does not match.
  const uint8_t big[4] = {uint8_t(sequence >> 24), uint8_t(sequence >> 16), uint8_t(sequence >> 8), uint8_t(sequence)};
  uint32_t crc = zr::Crc32cUpdate(Seed(super), big, 4);
  crc = zr::Crc32cUpdate(crc, copy.data(), copy.size());
  if (super.incompat & kJournalIncompatCsumV3) return crc == tag.checksum;
  // Older tags have room for the low 16 bits only.
  return (crc & 0xFFFF) == tag.checksum;
}

bool JournalBlockChecksumMatches(const JournalSuperblock& super, std::span<const uint8_t> block) {
  JournalHeader header;
  // Blocks without a journal header or of other types also give true, so a caller needing the
  // right type has to check it separately.
  if (!HasChecksums(super) || !ParseJournalHeader(block, header)) return true;
  size_t field = 0;
  if (header.type == kJournalCommit) field = 0x10;
  else if (header.type == kJournalDescriptor || header.type == kJournalRevoke) field = block.size() - kTailBytes;
  else return true;
  // Refuses blocks too small for the field: a commit block needs at least 20 bytes, and in a
  // 12-byte descriptor the field would fall at 8, inside the header.
  if (field + 4 > block.size() || field < kHeaderBytes) return false;
  const uint8_t zero[4] = {0, 0, 0, 0};
  uint32_t crc = zr::Crc32cUpdate(Seed(super), block.data(), field);
  // Four zero bytes stand in for the stored value, and the sum then runs on to the block's end;
  // for descriptor and revoke blocks nothing is left after the field.
  crc = zr::Crc32cUpdate(crc, zero, 4);
  crc = zr::Crc32cUpdate(crc, block.data() + field + 4, block.size() - field - 4);
  return crc == be32(block.data() + field);
}
