// FAT directory entries (32 bytes each), in directories and in the FAT12/16
// root area:
//
//   offset width field
//   0      8     short name (first byte 0xE5: deleted, 0x05: 0xE5, 0: end)
//   8      3     extension
//   11     1     attributes (0x10 directory, 0x08 volume label,
//                0x0F part of a long name)
//   12     1     case flags (0x08 base, 0x10 extension in lower case)
//   14     2     creation time      16  2  creation date
//   20     2     first cluster, high 16 bits (FAT32)
//   22     2     modification time  24  2  modification date
//   26     2     first cluster, low 16 bits
//   28     4     size in bytes (0 for directories)
//
// A long name precedes its short entry as parts of 13 UTF-16 units (at 1,
// 14 and 28), last part first: byte 0 is the part's ordinal, 0x40 marking
// the last; byte 13 the checksum of the short name it belongs to.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "readers/common/dos_codepages.h"

namespace zr {

inline constexpr uint32_t kFatEntryBytes = 32;
inline constexpr uint8_t kFatDeleted = 0xE5;
inline constexpr uint8_t kFatAttrLabel = 0x08;
inline constexpr uint8_t kFatAttrDirectory = 0x10;
inline constexpr uint8_t kFatAttrLongName = 0x0F;

// The checksum a long name carries of the 11 bytes of its short name.
uint8_t FatShortNameChecksum(const uint8_t* shortName);

// The "." / ".." pair that opens every subdirectory: the clusters they
// name ("..": 0 for the root). False when the first two entries are not
// such a pair.
bool ReadFatDotEntries(std::span<const uint8_t> firstEntries, uint32_t& self, uint32_t& parent, uint16_t& date,
                       uint16_t& time);

// A file or folder named by a directory.
struct FatDirectoryItem {
  std::u16string name;
  uint32_t firstCluster = 0;
  uint32_t size = 0;
  uint8_t attributes = 0;
  bool deleted = false;
  bool longName = false;
  uint16_t creationDate = 0, creationTime = 0;
  uint8_t creationHundredths = 0;  // byte 13: 10 ms units past creationTime
  uint16_t modificationDate = 0, modificationTime = 0;
  uint64_t position = 0;  // what the caller gave for the short entry

  bool IsDirectory() const { return (attributes & kFatAttrDirectory) != 0; }
};

// Reads a directory entry by entry, across cluster boundaries (a long name
// may start in one cluster and end in the next). Long names are taken only
// when their parts agree with each other and with the short entry's
// checksum; parts without a matching short entry are dropped.
class FatDirectoryParser {
 public:
  enum class Result { Nothing, Item, End };

  // Short names are read in DOS code page `codePage` (readers/common/dos_codepages.h).
  explicit FatDirectoryParser(uint16_t codePage = kDefaultDosCodePage) : codePage_(codePage) {}

  // `entry` is 32 bytes; `position` is handed back in the item. With
  // fat32, the high half of the first cluster counts (on FAT12/16 those
  // bytes belong to other uses).
  Result Feed(const uint8_t* entry, uint64_t position, bool fat32, FatDirectoryItem& item);
  void Reset() { parts_.clear(); }

  // Live entries that were none of a short entry, a long-name part, a
  // label or a dot entry (random bytes where entries should be), and the
  // position of the first.
  uint64_t refused = 0, firstRefused = 0;
  // Live short entries whose live long-name parts do not agree with them
  // (listed by the short name), and the position of the first.
  uint64_t namesDropped = 0, firstNameDropped = 0;

 private:
  struct Part {
    uint8_t ordinal;
    uint8_t checksum;
    bool deleted;
    char16_t units[13];
  };
  std::vector<Part> parts_;  // disk order: the last part of the name first
  uint16_t codePage_;
  bool TakeLongName(const uint8_t* shortEntry, bool deleted, std::u16string& name) const;
};

// The short name as it is shown: base and extension without their padding,
// lower-cased where the case flags say so, each byte the
// character of DOS code page `codePage`. A deleted entry's lost first byte
// is shown as 'X'.
std::u16string FatShortName(const uint8_t* entry, uint16_t codePage = kDefaultDosCodePage);

}  // namespace zr
