// The ext3/ext4 journal (jbd2), big-endian throughout. Every journal block
// that is not a copy of a volume block starts with a 12-byte header:
//  0x00 magic 0xC03B3998   0x04 block type   0x08 transaction sequence
//
// Superblock (type 3: v1, type 4: v2), in the journal's first block:
//  0x0C block size  0x10 blocks in the journal (maxlen)  0x14 first log block
//  0x18 first sequence expected  0x1C block of that sequence (0: clean)
//  v2: 0x24 compat  0x28 incompat  0x2C ro-compat  0x30 uuid (16)
//
// Descriptor (type 1): tags from 0x0C, one per volume block copied into the
// journal blocks that follow it, in order. A tag is
//  csum v3:            block 4, flags 4, block high 4, checksum 4 (16 bytes)
//  csum v2:            block 4, checksum 2, flags 2 [, block high 4] (10/14)
//  otherwise:          block 4, checksum 2, flags 2 [, block high 4] (8/12)
// ([block high] only with the 64bit feature), each followed by a 16-byte
// uuid unless it has SAME_UUID. With csum v2/v3 the block's last four bytes
// are a checksum tail no tag may use.
// Commit (type 2): 0x30 commit time in seconds (8), 0x38 nanoseconds (4).
// Revoke (type 5): 0x0C bytes in use (header included), block numbers
// from 0x10, 4 bytes each (8 with 64bit).
//
// Checksums (csum v2/v3), CRC32C without inversions, seeded with the CRC of
// the superblock's uuid: a tag's is over the big-endian sequence and then
// the copy as it lies in the journal (v2 keeps its low 16 bits); a
// descriptor's or revoke block's is over the block with its tail zeroed,
// kept in the tail; a commit block's over the block with 0x10 zeroed, kept
// at 0x10.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr uint32_t kJournalMagic = 0xC03B3998;
inline constexpr uint32_t kJournalDescriptor = 1;
inline constexpr uint32_t kJournalCommit = 2;
inline constexpr uint32_t kJournalSuperblockV1 = 3;
inline constexpr uint32_t kJournalSuperblockV2 = 4;
inline constexpr uint32_t kJournalRevoke = 5;

inline constexpr uint32_t kJournalIncompatRevoke = 0x1;
inline constexpr uint32_t kJournalIncompat64Bit = 0x2;
inline constexpr uint32_t kJournalIncompatAsyncCommit = 0x4;
inline constexpr uint32_t kJournalIncompatCsumV2 = 0x8;
inline constexpr uint32_t kJournalIncompatCsumV3 = 0x10;
inline constexpr uint32_t kJournalIncompatFastCommit = 0x20;

inline constexpr uint32_t kJournalTagEscaped = 0x1;  // the copy's first 4 bytes were the magic: zeroed
inline constexpr uint32_t kJournalTagSameUuid = 0x2;
inline constexpr uint32_t kJournalTagDeleted = 0x4;
inline constexpr uint32_t kJournalTagLast = 0x8;

struct JournalHeader {
  uint32_t type = 0;
  uint32_t sequence = 0;
};

struct JournalSuperblock {
  uint32_t version = 0;  // 1 or 2
  uint32_t blockSize = 0;
  uint32_t maxLength = 0;
  uint32_t first = 0;
  uint32_t sequence = 0;
  uint32_t start = 0;
  uint32_t compat = 0;
  uint32_t incompat = 0;
  uint32_t roCompat = 0;
  std::array<uint8_t, 16> uuid{};
  // Blocks at the end of the journal kept for fast commits (not log blocks).
  uint32_t fastCommitBlocks = 0;

  bool Has64Bit() const { return (incompat & kJournalIncompat64Bit) != 0; }
  bool HasChecksumTail() const { return (incompat & (kJournalIncompatCsumV2 | kJournalIncompatCsumV3)) != 0; }
};

struct JournalTag {
  uint64_t block = 0;  // home block on the volume
  uint32_t flags = 0;
  uint32_t checksum = 0;  // of the copy (csum v2: 16 bits, v3: 32)
};

// False when the span is shorter than 12 bytes or the magic is wrong.
bool ParseJournalHeader(std::span<const uint8_t> block, JournalHeader& out);
// False when the header is no superblock, or the block size is not a power
// of two from 1 KiB to 64 KiB, or `first` is 0 or not below maxlen.
bool ParseJournalSuperblock(std::span<const uint8_t> block, JournalSuperblock& out);
// Bytes of one tag (without its uuid) under these incompat features.
uint32_t JournalTagBytes(uint32_t incompat);
// The tags of a descriptor block, up to the last-tag flag or the end of the
// room for tags; at most `limit` of them. False when the header is no
// descriptor's.
bool ParseJournalDescriptor(std::span<const uint8_t> block, uint32_t incompat, size_t limit,
                            std::vector<JournalTag>& out);
// The revoked block numbers; the count is cut to the block (and its tail).
bool ParseJournalRevoke(std::span<const uint8_t> block, uint32_t incompat, std::vector<uint64_t>& out);
// Whether the copy that follows a descriptor matches its tag's checksum:
// true on a journal without checksums.
bool JournalCopyChecksumMatches(const JournalSuperblock& super, const JournalTag& tag, uint32_t sequence,
                                std::span<const uint8_t> copy);
// Whether a descriptor, revoke or commit block matches its own checksum:
// true on a journal without checksums, and for other block types.
bool JournalBlockChecksumMatches(const JournalSuperblock& super, std::span<const uint8_t> block);
// The commit time in seconds (0 when the block has none).
bool ParseJournalCommit(std::span<const uint8_t> block, uint64_t& seconds);
