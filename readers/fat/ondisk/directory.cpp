#include "readers/fat/ondisk/directory.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"

namespace zr {

namespace {

constexpr size_t kMaxLongNameParts = 20;  // 255 units

bool IsDotName(const uint8_t* e, int dots) {
  for (int i = 0; i < 11; ++i)
    if (e[i] != (i < dots ? '.' : ' ')) return false;
  return true;
}

// Bytes no short name holds: control bytes and the characters every FAT
// driver refuses. Random data (a cluster that is no longer a directory)
// fails this quickly.
bool IsShortNameByte(uint8_t b) {
  return b >= 0x20 && std::strchr("\"*/:<>?\\|", b) == nullptr;
}

bool IsPlausibleShortEntry(const uint8_t* e) {
  const uint8_t attributes = e[11];
  if (attributes & 0xC0) return false;
  if (e[0] == ' ') return false;
  for (int i = 0; i < 11; ++i) {
    const uint8_t b = e[i];
    if (i == 0 && (b == kFatDeleted || b == 0x05)) continue;
    if (!IsShortNameByte(b)) return false;
  }
  return true;
}

}  // namespace

uint8_t FatShortNameChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

bool ReadFatDotEntries(std::span<const uint8_t> s, uint32_t& self, uint32_t& parent, uint16_t& date, uint16_t& time) {
  if (s.size() < 2 * kFatEntryBytes) return false;
  const uint8_t* dot = s.data();
  const uint8_t* dotdot = s.data() + kFatEntryBytes;
  if (!IsDotName(dot, 1) || !IsDotName(dotdot, 2)) return false;
  if (!(dot[11] & kFatAttrDirectory) || !(dotdot[11] & kFatAttrDirectory)) return false;
  self = uint32_t(le16(dot + 20)) << 16 | le16(dot + 26);
  parent = uint32_t(le16(dotdot + 20)) << 16 | le16(dotdot + 26);
  date = le16(dot + 16);
  time = le16(dot + 14);
  return true;
}

std::u16string FatShortName(const uint8_t* e, uint16_t codePage) {
  const bool lowerBase = e[12] & 0x08;
  const bool lowerExtension = e[12] & 0x10;
  auto widen = [codePage](uint8_t b, bool lower) -> char16_t {
    const char16_t c = DosCodePageChar(codePage, b);
    return lower ? DosLowerCase(c) : c;
  };
  int baseEnd = 8;
  while (baseEnd > 0 && e[baseEnd - 1] == ' ') --baseEnd;
  int extensionEnd = 11;
  while (extensionEnd > 8 && e[extensionEnd - 1] == ' ') --extensionEnd;
  std::u16string name;
  for (int i = 0; i < baseEnd; ++i) {
    if (i == 0 && e[0] == kFatDeleted) {
      name += u'X';
      continue;
    }
    // A real 0xE5 first byte is stored as 0x05.
    name += widen(i == 0 && e[0] == 0x05 ? 0xE5 : e[i], lowerBase);
  }
  if (extensionEnd > 8) {
    name += u'.';
    for (int i = 8; i < extensionEnd; ++i) name += widen(e[i], lowerExtension);
  }
  return name;
}

bool FatDirectoryParser::TakeLongName(const uint8_t* e, bool deleted, std::u16string& name) const {
  if (parts_.empty() || parts_.size() > kMaxLongNameParts) return false;
  const uint8_t checksum = parts_.front().checksum;
  for (const Part& part : parts_)
    if (part.deleted != deleted || part.checksum != checksum) return false;
  if (!deleted) {
    // Ordinals count down to 1 from the first part, which carries 0x40.
    if (!(parts_.front().ordinal & 0x40) || (parts_.front().ordinal & 0x1F) != parts_.size()) return false;
    for (size_t i = 0; i < parts_.size(); ++i)
      if ((parts_[i].ordinal & 0x1F) != parts_.size() - i) return false;
    if (FatShortNameChecksum(e) != checksum) return false;
  } else {
    // Deletion overwrote the ordinals and the short name's first byte. The
    // checksum still names the first byte; it must be one a short name can
    // start with.
    uint8_t copy[11];
    std::memcpy(copy, e, 11);
    bool matched = false;
    for (unsigned b = 0x21; b < 0x100 && !matched; ++b) {
      if (b == kFatDeleted || (b >= 'a' && b <= 'z') || !IsShortNameByte(static_cast<uint8_t>(b))) continue;
      copy[0] = static_cast<uint8_t>(b);
      matched = FatShortNameChecksum(copy) == checksum;
    }
    if (!matched) return false;
  }
  // Logical order is the reverse of disk order. Only the last part (first on
  // disk) may end early; a terminator anywhere else means the parts belong
  // to different names.
  name.clear();
  for (size_t i = parts_.size(); i-- > 0;) {
    const Part& part = parts_[i];
    for (int k = 0; k < 13; ++k) {
      if (part.units[k] == 0) {
        if (i != 0) return false;
        break;
      }
      name += part.units[k];
    }
  }
  return !name.empty();
}

FatDirectoryParser::Result FatDirectoryParser::Feed(const uint8_t* e, uint64_t position, bool fat32,
                                                    FatDirectoryItem& item) {
  if (e[0] == 0) {
    parts_.clear();
    return Result::End;
  }
  const uint8_t attributes = e[11];
  const bool deleted = e[0] == kFatDeleted;
  if ((attributes & 0x3F) == kFatAttrLongName) {
    // A long-name part: type byte 12 and cluster field 26 are always 0.
    if (e[12] != 0 || le16(e + 26) != 0) {
      if (!deleted && refused++ == 0) firstRefused = position;
      parts_.clear();
      return Result::Nothing;
    }
    Part part{};
    part.ordinal = e[0];
    part.checksum = e[13];
    part.deleted = deleted;
    for (int k = 0; k < 5; ++k) part.units[k] = static_cast<char16_t>(le16(e + 1 + 2 * k));
    for (int k = 0; k < 6; ++k) part.units[5 + k] = static_cast<char16_t>(le16(e + 14 + 2 * k));
    for (int k = 0; k < 2; ++k) part.units[11 + k] = static_cast<char16_t>(le16(e + 28 + 2 * k));
    // A live part flagged as the last one starts a new name; a deleted part
    // starts one when the checksum changes or the run was live.
    const bool starts = deleted ? parts_.empty() || !parts_.back().deleted || parts_.back().checksum != part.checksum
                                : (part.ordinal & 0x40) != 0;
    if (starts) parts_.clear();
    if (parts_.size() >= kMaxLongNameParts) {
      parts_.clear();
      return Result::Nothing;
    }
    parts_.push_back(part);
    return Result::Nothing;
  }
  if (IsDotName(e, 1) || IsDotName(e, 2) || (attributes & kFatAttrLabel) || !IsPlausibleShortEntry(e)) {
    if (!deleted && !IsDotName(e, 1) && !IsDotName(e, 2) && !(attributes & kFatAttrLabel) && refused++ == 0)
      firstRefused = position;
    parts_.clear();
    return Result::Nothing;
  }
  item = FatDirectoryItem{};
  item.deleted = deleted;
  item.attributes = attributes;
  item.firstCluster = (fat32 ? uint32_t(le16(e + 20)) << 16 : 0) | le16(e + 26);
  item.size = le32(e + 28);
  item.creationHundredths = e[13];
  item.creationTime = le16(e + 14);
  item.creationDate = le16(e + 16);
  item.modificationTime = le16(e + 22);
  item.modificationDate = le16(e + 24);
  item.position = position;
  item.longName = TakeLongName(e, deleted, item.name);
  if (!item.longName) {
    item.name = FatShortName(e, codePage_);
    const bool liveParts = std::any_of(parts_.begin(), parts_.end(), [](const Part& p) { return !p.deleted; });
    if (!deleted && liveParts && namesDropped++ == 0) firstNameDropped = position;
  }
  parts_.clear();
  return Result::Item;
}

}  // namespace zr
