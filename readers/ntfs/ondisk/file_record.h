// NTFS file records, their attributes, run lists, file names and attribute
// lists, parsed from byte spans (no I/O). Every offset and count read from
// the volume is checked against the span it came from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zr {

inline constexpr uint32_t kNtfsStandardInformation = 0x10;
inline constexpr uint32_t kNtfsAttributeList = 0x20;
inline constexpr uint32_t kNtfsFileName = 0x30;
inline constexpr uint32_t kNtfsData = 0x80;
inline constexpr uint32_t kNtfsIndexRoot = 0x90;
inline constexpr uint32_t kNtfsEndMarker = 0xFFFFFFFF;

inline constexpr uint16_t kNtfsRecordInUse = 0x0001;
inline constexpr uint16_t kNtfsRecordDirectory = 0x0002;
// A record holding a view index ($Quota, $ObjId, $Reparse, $Secure): no data.
inline constexpr uint16_t kNtfsRecordViewIndex = 0x0008;

inline constexpr uint16_t kNtfsAttributeCompressed = 0x0001;
inline constexpr uint8_t kNtfsDosNameSpace = 2;

// The record number inside an MFT reference (the low 48 bits).
inline uint64_t NtfsRecordNumber(uint64_t reference) { return reference & 0x0000FFFFFFFFFFFFull; }

// Why a parser refused a structure: the check it failed, with the value
// found and the limit it broke, said in words for the log ("attribute at
// 0x98: length 2147483640 exceeds the 464 bytes left in use"). Empty when
// every check passed.
struct NtfsCheck {
  std::string why;
  explicit operator bool() const { return why.empty(); }
  static NtfsCheck Refused(std::string text) { return {std::move(text)}; }
};

// "0x1A" for offsets in the log lines.
std::string NtfsHex(uint64_t value);

struct NtfsRecordHeader {
  uint16_t updateSequenceOffset = 0;
  uint16_t updateSequenceCount = 0;
  uint16_t sequenceNumber = 0;
  uint16_t firstAttribute = 0;
  uint16_t flags = 0;
  uint32_t bytesInUse = 0;
  uint32_t bytesAllocated = 0;
  uint64_t baseReference = 0;
  uint32_t ownNumber = 0;     // valid when hasOwnNumber
  bool hasOwnNumber = false;  // update sequence at 0x30 (records written since NTFS 3.1)
  // Sectors whose check value did not match (a torn write): kept as read,
  // every other sector restored. The first of them, their count, and
  // whether any lies in the record's attributes (its bytes in use).
  uint16_t firstTornSector = 0;
  uint16_t tornSectors = 0;
  uint16_t tornValue = 0;      // what the first torn sector ends with
  uint16_t sequenceCheck = 0;  // the update sequence number it should end with
  bool tornInUse = false;
};

// The header checks of a file record of `recordSize` bytes: the "FILE"
// signature, an update sequence at 0x2A or 0x30 that fits, a first
// attribute 8-aligned below the bytes in use, bytes in use <= bytes
// allocated == recordSize, and a first attribute of a known type.
NtfsCheck CheckFileRecordHeader(std::span<const uint8_t> record, NtfsRecordHeader& header);

// Applies an update sequence (at `offset`, `count` words) in place: the last
// two bytes of every stride must carry the sequence number and get the saved
// words back. The stride is 512 bytes, or the volume's sector size. Refused
// (nothing changed) when the sequence does not fit or a stride fails.
NtfsCheck ApplyNtfsFixups(std::span<uint8_t> block, uint16_t offset, uint16_t count, uint32_t sectorSize);

// The header checks, then the update-sequence fixups applied in place
// (`sectorSize` is the volume's; the stride of 512 is also accepted).
// Refused leaves the record unusable. A sector whose check value does not
// match does not refuse the record: it is kept as read, the others are
// restored, and the header says which (torn* fields).
NtfsCheck PrepareFileRecord(std::span<uint8_t> record, uint32_t sectorSize, NtfsRecordHeader& header);

struct NtfsAttribute {
  uint32_t type = 0;
  bool nonResident = false;
  uint16_t flags = 0;
  uint16_t id = 0;
  std::u16string name;
  std::span<const uint8_t> value;  // resident
  // non-resident
  uint64_t firstVcn = 0;
  uint64_t lastVcn = 0;
  std::span<const uint8_t> runList;
  uint16_t compressionUnit = 0;  // exponent: 2^n clusters
  uint64_t allocatedSize = 0;
  uint64_t realSize = 0;
  uint64_t initializedSize = 0;
};

// The attributes of a prepared record in order, up to the end marker. A
// damaged header ends the walk: refused, with what came before it in `out`;
// an attribute of no known type is passed over and the walk refused too.
// The spans point into `record`.
NtfsCheck ParseAttributes(std::span<const uint8_t> record, const NtfsRecordHeader& header,
                     std::vector<NtfsAttribute>& out);

struct NtfsRun {
  uint64_t vcn = 0;
  uint64_t lcn = 0;  // 0 for a sparse run
  uint64_t length = 0;
  bool sparse = false;
};

// Decodes mapping pairs starting at `firstVcn`. Ends at a 0 header byte;
// refused (runs before the damage kept) at a header whose length or offset
// takes more than 8 bytes, a zero length, pairs that leave the span, a
// cluster that wraps below 0 or a run that reaches past `clusterCount`, a
// run (a hole too) that reaches past file cluster 2^32 (no NTFS file holds
// more clusters: its cluster numbers are 32-bit), or more than `maxRuns`
// runs.
NtfsCheck DecodeNtfsRunList(std::span<const uint8_t> pairs, uint64_t firstVcn, uint64_t clusterCount,
                       std::vector<NtfsRun>& out, size_t maxRuns);

struct NtfsFileName {
  uint64_t parentReference = 0;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint32_t attributes = 0;
  uint8_t nameSpace = 0;
  std::u16string name;
};

// A $FILE_NAME value (also the key of a directory index entry).
bool ParseNtfsFileName(std::span<const uint8_t> value, NtfsFileName& out);

struct NtfsAttributeListEntry {
  uint32_t type = 0;
  uint64_t firstVcn = 0;
  uint64_t reference = 0;
  uint16_t id = 0;
  bool named = false;
};

// The entries of an $ATTRIBUTE_LIST value; stops at the first entry that
// does not fit, or at `maxEntries`.
void ParseNtfsAttributeList(std::span<const uint8_t> value, std::vector<NtfsAttributeListEntry>& out,
                            size_t maxEntries);

// An NTFS time (100-ns units since 1601) as Unix seconds, clamped to 32
// signed bits.
uint32_t NtfsTimeToUnix(uint64_t time);
// The same whole: signed Unix seconds and the nanoseconds within them
// (multiples of 100; the range reaches the year 30828 and 58,000 years on).
struct NtfsUnixTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};
NtfsUnixTime NtfsTimeToUnixTime(uint64_t time);

}  // namespace zr
