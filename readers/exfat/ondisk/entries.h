// exFAT folder entries: 32 bytes each, the first byte its type (bit 7: in
// use; a deleted entry keeps its type with bit 7 cleared).
//
// A file is an entry set: a file entry (0x85), a stream extension (0xC0),
// then name entries (0xC1, 15 UTF-16 units each) and perhaps others.
//   file entry   1 secondary count, 2 set checksum (16 bits, over the set
//                without these two bytes), 4 attributes, 8/12/16 created,
//                modified, accessed (date-time words), 20/21 10 ms counts
//                of created, modified, 22/23/24 their UTC offsets
//   stream       1 flags (bit 1: no FAT chain, the clusters are
//                consecutive), 3 name length, 8 valid data length,
//                20 first cluster, 24 data length
// Volume entries of the root: allocation bitmap (0x81), up-case table
// (0x82), label (0x83); each bitmap and up-case entry names its data by
// first cluster (20) and length (24).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zr {

inline constexpr uint32_t kExfatEntryBytes = 32;

namespace exfat_entry {
inline constexpr uint8_t kEnd = 0x00;
inline constexpr uint8_t kInUse = 0x80;
inline constexpr uint8_t kBitmap = 0x81;
inline constexpr uint8_t kUpcase = 0x82;
inline constexpr uint8_t kLabel = 0x83;
inline constexpr uint8_t kFile = 0x85;
inline constexpr uint8_t kStream = 0xC0;
inline constexpr uint8_t kName = 0xC1;
inline constexpr uint8_t kDeletedFile = kFile & 0x7F;
inline constexpr uint8_t kDeletedStream = kStream & 0x7F;
inline constexpr uint8_t kDeletedName = kName & 0x7F;
}  // namespace exfat_entry

inline constexpr uint16_t kExfatAttrDirectory = 0x10;
inline constexpr uint8_t kExfatNoFatChain = 0x02;
// An entry set holds at most 18 secondary entries (a stream, 17 names).
inline constexpr uint32_t kExfatMaxSecondaries = 18;

// What a stream extension says of a file's data.
struct ExfatStream {
  uint8_t flags = 0;
  uint8_t nameLength = 0;
  uint32_t firstCluster = 0;
  uint64_t validLength = 0;
  uint64_t dataLength = 0;
  bool NoFatChain() const { return (flags & kExfatNoFatChain) != 0; }
};
// The stream extension in one entry (in use or deleted); false when the
// bytes hold none.
bool ParseExfatStream(std::span<const uint8_t> entry, ExfatStream& stream, bool* inUse = nullptr);

struct ExfatFileSet {
  bool inUse = true;
  uint8_t secondaryCount = 0;
  uint16_t attributes = 0;
  uint16_t storedChecksum = 0;
  uint16_t computedChecksum = 0;
  int64_t created = 0, modified = 0;  // seconds since 1970 UTC
  // The rest of each 10 ms count past its second (0 to 990,000,000 ns).
  uint32_t createdNanoseconds = 0, modifiedNanoseconds = 0;
  ExfatStream stream;
  std::u16string name;
  bool IsFolder() const { return (attributes & kExfatAttrDirectory) != 0; }
};

// Parses the set opening at `entries` (a file entry, in use or deleted) from
// the entries that follow it in the folder. Empty when the set is sound;
// else what failed. `usable` says whether its stream and name read whole
// (then only the set checksum or the entries past the names failed), and
// `consumed` how many entries to step past: the set's, or 1 when it is not
// usable.
std::string ParseExfatFileSet(std::span<const uint8_t> entries, ExfatFileSet& set, bool& usable, size_t& consumed);

// The set checksum of `count` entries, with bit 7 of each entry's type set
// (a deleted set sums as it did while in use).
uint16_t ExfatSetChecksum(std::span<const uint8_t> entries, size_t count);
// The checksum the up-case table's entry keeps.
uint32_t ExfatUpcaseChecksum(std::span<const uint8_t> table);

// Seconds since 1970 UTC of a date-time word, its 10 ms count and its UTC
// offset (bit 7: valid, bits 0-6: signed, in quarter hours). Without a
// valid offset the time is the machine's local time. 0 for a word that
// names no day.
int64_t ExfatTimeToUnix(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset);
// The nanoseconds a 10 ms count (0 to 199) adds within its second; 0 for a
// count past 199, which is damage.
uint32_t ExfatTenMsNanoseconds(uint8_t tenMs);

}  // namespace zr
