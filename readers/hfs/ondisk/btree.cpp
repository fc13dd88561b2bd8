#include "readers/hfs/ondisk/btree.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "engine/byte_order.h"

namespace zr {

HfsNodeDescriptor ParseHfsNodeDescriptor(std::span<const uint8_t> node) {
  HfsNodeDescriptor d;
  d.forward = be32(node, 0);
  d.backward = be32(node, 4);
  d.kind = static_cast<int8_t>(node[8]);
  d.height = node[9];
  d.recordCount = be16(node, 10);
  return d;
}

HfsHeaderCheck ParseHfsBTreeHeader(std::span<const uint8_t> node, HfsBTreeHeader& h) {
  if (node.size() < 14 + 32) return HfsHeaderCheck::kTooShort;
  const HfsNodeDescriptor d = ParseHfsNodeDescriptor(node);
  h.depth = be16(node, 14);
  h.root = be32(node, 16);
  h.leafRecords = be32(node, 20);
  h.firstLeaf = be32(node, 24);
  h.lastLeaf = be32(node, 28);
  h.nodeSize = be16(node, 32);
  h.maxKeyLength = be16(node, 34);
  h.totalNodes = be32(node, 36);
  h.freeNodes = be32(node, 40);
  h.keyCompareType = node.size() > 51 ? node[51] : 0;
  if (d.backward != 0 || d.kind != 1 || d.height != 0 || d.recordCount != 3) return HfsHeaderCheck::kNotHeaderNode;
  // Every node is read as a whole: its size must be one a volume can have.
  const uint32_t size = h.nodeSize;
  if (size < kHfsMinNodeSize || size > kHfsMaxNodeSize || (size & (size - 1)) != 0) return HfsHeaderCheck::kNodeSize;
  return HfsHeaderCheck::kOk;
}

namespace {

// The offsets of a damaged table that can be kept: the longest run of
// in-bounds offsets that rises in table order by at least the smallest key
// (one bad value then costs its own record, whichever way it is wrong).
// `offsets` holds 0 for those already refused; returns a keep flag per
// offset.
std::vector<bool> LongestRisingOffsets(const std::vector<uint32_t>& offsets) {
  const size_t n = offsets.size();
  std::vector<size_t> tails;  // index of the smallest last offset of a rising run of each length
  std::vector<size_t> before(n, SIZE_MAX);
  for (size_t i = 0; i < n; ++i) {
    if (offsets[i] == 0) continue;
    const auto at = std::lower_bound(tails.begin(), tails.end(), offsets[i],
                                     [&](size_t t, uint32_t v) { return offsets[t] + 8 <= v; });
    if (at != tails.begin()) before[i] = *(at - 1);
    if (at == tails.end())
      tails.push_back(i);
    else
      *at = i;
  }
  std::vector<bool> keep(n, false);
  for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = before[i]) keep[i] = true;
  return keep;
}

}  // namespace

void HfsNodeRecords(std::span<const uint8_t> node, std::vector<HfsRecordRange>& out, std::vector<HfsBadOffset>* bad) {
  out.clear();
  if (bad) bad->clear();
  if (node.size() < kHfsMinNodeSize) return;
  const HfsNodeDescriptor d = ParseHfsNodeDescriptor(node);
  const auto size = static_cast<uint32_t>(node.size());
  auto offsetOf = [&](uint32_t i) -> uint32_t { return be16(node, size - 2 * (i + 1)); };
  if (d.recordCount > HfsMaxRecords(size)) {
    // The count is damage and so is the table it would span: its real part
    // is the run from the first entry that rises, each offset before the
    // entries up to it.
    uint32_t previous = 13;
    uint32_t n = 0;
    for (const uint32_t limit = HfsMaxRecords(size); n < limit; ++n) {
      const uint32_t begin = offsetOf(n);
      if (begin <= previous || begin >= size - 2 * (n + 2)) break;
      previous = begin;
    }
    // The last of the run is the free-space offset, which ends the records.
    if (n > 0) --n;
    const uint32_t tableStart = size - 2 * (n + 1);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t begin = offsetOf(i);
      const uint32_t next = offsetOf(i + 1);
      out.push_back({begin, next > begin && next <= tableStart ? next : tableStart, i});
    }
    return;
  }
  const uint32_t count = d.recordCount;
  // The offset table grows down from the end; records may not reach into it.
  const uint32_t tableStart = size - 2 * (count + 1);
  const uint32_t freeSpace = offsetOf(count);
  auto endAfter = [&](uint32_t begin, uint32_t next) {
    if (next > begin && next <= tableStart) return next;
    return freeSpace > begin && freeSpace <= tableStart ? freeSpace : tableStart;
  };
  // A sound table rises from 14 and stays before itself: taken as it is.
  uint32_t previous = 13;
  bool sound = true;
  for (uint32_t i = 0; i < count && sound; ++i) {
    const uint32_t begin = offsetOf(i);
    sound = begin > previous && begin < tableStart;
    previous = begin;
  }
  if (sound) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t begin = offsetOf(i);
      out.push_back({begin, i + 1 < count ? offsetOf(i + 1) : endAfter(begin, 0), i});
    }
    return;
  }
  std::vector<uint32_t> offsets(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t begin = offsetOf(i);
    if (begin < 14 || begin >= tableStart) {
      if (bad)
        bad->push_back({i, begin, begin < 14 ? HfsOffsetProblem::kBeforeRecords : HfsOffsetProblem::kInOffsetTable});
      continue;
    }
    offsets[i] = begin;
  }
  const std::vector<bool> keep = LongestRisingOffsets(offsets);
  for (uint32_t i = 0; i < count; ++i)
    if (offsets[i] != 0 && !keep[i] && bad) bad->push_back({i, offsets[i], HfsOffsetProblem::kOutOfOrder});
  if (bad)
    std::sort(bad->begin(), bad->end(), [](const HfsBadOffset& a, const HfsBadOffset& b) { return a.record < b.record; });
  for (uint32_t i = 0; i < count; ++i) {
    if (!keep[i]) continue;
    uint32_t next = 0;
    for (uint32_t j = i + 1; j < count && next == 0; ++j)
      if (keep[j]) next = offsets[j];
    out.push_back({offsets[i], endAfter(offsets[i], next), i});
  }
}

int64_t HfsToUnixSeconds(uint32_t hfsDate) { return static_cast<int64_t>(hfsDate) - kHfsEpochOffset; }

uint32_t HfsToUnixTime(uint32_t hfsDate) {
  return static_cast<uint32_t>(static_cast<int32_t>(std::min<int64_t>(HfsToUnixSeconds(hfsDate), INT32_MAX)));
}

uint64_t HfsFork::ExtentBlocks() const {
  uint64_t blocks = 0;
  for (const HfsExtent& e : extents) blocks += e.count;
  return blocks;
}

// Appends without clearing, so the extents of several records can be gathered in one list. A
// trailing piece shorter than 8 bytes is ignored.
void ParseHfsExtents(std::span<const uint8_t> bytes, std::vector<HfsExtent>& out) {
  for (size_t i = 0; i < 8 && i * 8 + 8 <= bytes.size(); ++i) {
    const uint32_t start = be32(bytes, i * 8);
    const uint32_t count = be32(bytes, i * 8 + 4);
    if (count == 0) break;
    out.push_back({start, count});
  }
}

HfsFork ParseHfsFork(std::span<const uint8_t> bytes) {
  HfsFork f;
  f.logicalSize = be64(bytes, 0);
  f.clumpSize = be32(bytes, 8);
  f.totalBlocks = be32(bytes, 12);
  ParseHfsExtents(bytes.subspan(16, 64), f.extents);
  return f;
}

HfsRecordVerdict ReadHfsCatalogRecord(std::span<const uint8_t> record, HfsCatalogEntry& e) {
  const auto bytes = static_cast<uint32_t>(record.size());
  if (bytes < 8) return {HfsRecordCheck::kTooShort, bytes, 8};
  const uint32_t keyLength = be16(record, 0);
  // Parent id and name length are the least a key holds; the name is
  // counted in UTF-16 units.
  if (keyLength < 6 || keyLength + 2u > bytes) return {HfsRecordCheck::kKeyLength, keyLength, bytes - 2};
  const uint32_t nameLength = be16(record, 6);
  if (nameLength > 255 || 6 + 2 * nameLength > keyLength)
    return {HfsRecordCheck::kNameLength, nameLength, std::min<uint32_t>(255, (keyLength - 6) / 2)};
  // The key is read for every record whose key fits, threads included:
  // the order of keys is checked on all of them.
  e.parentId = be32(record, 2);
  e.name.resize(nameLength);
  for (uint32_t i = 0; i < nameLength; ++i) e.name[i] = static_cast<char16_t>(be16(record, 8 + 2 * i));
  uint32_t at = (2 + keyLength + 1) & ~1u;
  if (at + 2 > bytes) return {HfsRecordCheck::kBodyCut, at + 2, bytes};
  e.type = be16(record, at);
  if (e.type == 3 || e.type == 4) return {HfsRecordCheck::kThread, e.type, 0};
  const uint32_t need = e.type == kHfsFolderRecord ? kHfsFolderRecordBytes
                        : e.type == kHfsFileRecord ? kHfsFileRecordBytes
                                                   : 0;
  if (need == 0) return {HfsRecordCheck::kType, e.type, 4};
  if (at + need > bytes) return {HfsRecordCheck::kBodyCut, at + need, bytes};
  const auto body = record.subspan(at, need);
  e.id = be32(body, 8);
  e.creationDate = be32(body, 12);
  e.contentModDate = be32(body, 16);
  e.attributeModDate = be32(body, 20);
  e.fileType = e.creator = e.special = 0;
  e.fileMode = 0;
  e.dataFork = HfsFork{};
  if (e.type == kHfsFileRecord) {
    e.fileMode = be16(body, 42);
    e.special = be32(body, 44);
    e.fileType = be32(body, 48);
    e.creator = be32(body, 52);
    e.dataFork = ParseHfsFork(body.subspan(88, 80));
  }
  return {};
}

bool ReadHfsThreadRecord(std::span<const uint8_t> record, uint32_t& parentId, std::u16string& name) {
  if (record.size() < 8) return false;
  const uint32_t keyLength = be16(record, 0);
  const size_t at = (2 + keyLength + 1) & ~size_t(1);
  if (at + 10 > record.size()) return false;
  const uint16_t type = be16(record, at);
  if (type != 3 && type != 4) return false;
  const uint32_t nameLength = be16(record, at + 8);
  if (nameLength > 255 || at + 10 + 2 * nameLength > record.size()) return false;
  parentId = be32(record, at + 4);
  name.resize(nameLength);
  for (uint32_t i = 0; i < nameLength; ++i) name[i] = static_cast<char16_t>(be16(record, at + 10 + 2 * i));
  return true;
}

bool ParseHfsCatalogRecord(std::span<const uint8_t> record, HfsCatalogEntry& e) {
  return ReadHfsCatalogRecord(record, e).check == HfsRecordCheck::kOk;
}

bool IsHfsHardLink(const HfsCatalogEntry& e) {
  return e.type == kHfsFileRecord && e.fileType == 0x686C6E6B && e.creator == 0x6866732B && e.special != 0;
}

bool IsHfsSymlink(const HfsCatalogEntry& e) {
  if (e.type != kHfsFileRecord || IsHfsHardLink(e)) return false;
  // The mask keeps only the file type bits of the mode: 0xA1FF becomes 0xA000, whatever the
  // permissions are.
  return (e.fileType == 0x736C6E6B && e.creator == 0x72686170) || (e.fileMode & 0xF000) == 0xA000;
}

// Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; a larger value such as
// 9999999999 gives 0. Zero can mean "no number" because IsHfsHardLink refuses a zero link number
// too.
uint32_t HfsLinkInodeNumber(const std::u16string& name) {
  const std::u16string prefix = u"iNode";
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0)
    return 0;
  uint64_t number = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return 0;
    number = number * 10 + (name[i] - u'0');
  }
  return number <= UINT32_MAX ? static_cast<uint32_t>(number) : 0;
}

HfsKeyOrder CompareHfsCatalogKeys(uint32_t parentA, std::u16string_view a, uint32_t parentB, std::u16string_view b,
                                  HfsNameOrder order) {
  if (parentA != parentB) return parentA < parentB ? HfsKeyOrder::kBefore : HfsKeyOrder::kAfter;
  if (order == HfsNameOrder::kUnknown) return HfsKeyOrder::kUnknown;
  if (order == HfsNameOrder::kBinary) {
    const int c = a.compare(b);  // char16_t compares as unsigned code units
    return c < 0 ? HfsKeyOrder::kBefore : c > 0 ? HfsKeyOrder::kAfter : HfsKeyOrder::kSame;
  }
  auto plain = [](char16_t c) { return c >= 1 && c < 0x80; };
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  for (size_t i = 0;; ++i) {
    const bool endA = i == a.size(), endB = i == b.size();
    if (endA && endB) return HfsKeyOrder::kSame;
    if ((!endA && !plain(a[i])) || (!endB && !plain(b[i]))) return HfsKeyOrder::kUnknown;
    if (endA) return HfsKeyOrder::kBefore;
    if (endB) return HfsKeyOrder::kAfter;
    const char16_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? HfsKeyOrder::kBefore : HfsKeyOrder::kAfter;
  }
}

bool HfsNameHasStrayNul(std::u16string_view name) {
  if (name == kHfsPrivateFolderName) return false;
  return name.find(u'\0') != std::u16string_view::npos;
}

HfsRecordVerdict ParseHfsExtentKey(std::span<const uint8_t> record, HfsExtentKey& key, uint32_t& keyBytes) {
  const auto bytes = static_cast<uint32_t>(record.size());
  if (bytes < 12) return {HfsRecordCheck::kTooShort, bytes, 12};
  const uint32_t keyLength = be16(record, 0);
  if (keyLength < 10 || keyLength + 2u > bytes) return {HfsRecordCheck::kKeyLength, keyLength, bytes - 2};
  key.forkType = record[2];
  key.fileId = be32(record, 4);
  key.startBlock = be32(record, 8);
  keyBytes = 2 + keyLength;
  return {};
}

bool ParseHfsJournalInfo(std::span<const uint8_t> block, HfsJournalInfo& info) {
  if (block.size() < 52) return false;
  info.offset = be64(block, 36);
  info.size = be64(block, 44);
  return info.size != 0;
}

}  // namespace zr
