/*
 * Turns raw node bytes into checked structures without keeping state between calls. A caller takes
 * the node size from the header node, cuts each whole node into record ranges with HfsNodeRecords,
 * and hands each range to the catalog or extent-key parser. Forks and overflow records share one
 * extent parser. The parsers that return bool test lengths before they read, and a false result
 * means the output must not be used.
 */
#include "readers/hfs/ondisk/btree.h"

#include <algorithm>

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

bool ParseHfsBTreeHeader(std::span<const uint8_t> node, HfsBTreeHeader& h) {
  if (node.size() < 14 + 32) return false;
  const HfsNodeDescriptor d = ParseHfsNodeDescriptor(node);
  if (d.backward != 0 || d.kind != 1 || d.height != 0 || d.recordCount != 3) return false;
  h.depth = be16(node, 14);
  h.root = be32(node, 16);
  h.leafRecords = be32(node, 20);
  h.firstLeaf = be32(node, 24);
  h.lastLeaf = be32(node, 28);
  h.nodeSize = be16(node, 32);
  h.maxKeyLength = be16(node, 34);
  h.totalNodes = be32(node, 36);
  h.freeNodes = be32(node, 40);
  // Every node is read as a whole: its size must be one a volume can have.
  const uint32_t size = h.nodeSize;
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 4608 & 4607 is
  // not.
  return size >= kHfsMinNodeSize && size <= kHfsMaxNodeSize && (size & (size - 1)) == 0;
}

void HfsNodeRecords(std::span<const uint8_t> node, std::vector<HfsRecordRange>& out) {
  out.clear();
  if (node.size() < kHfsMinNodeSize) return;
  const HfsNodeDescriptor d = ParseHfsNodeDescriptor(node);
  const uint32_t count = std::min<uint32_t>(d.recordCount, kHfsMaxRecordsPerNode);
  const auto size = static_cast<uint32_t>(node.size());
  // The offset table grows down from the end; records may not reach into it.
  const uint32_t tableStart = size - 2 * (count + 1);
  uint32_t previous = 14;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t begin = be16(node, size - 2 * (i + 1));
    if (begin < previous || begin >= tableStart) break;
    // The next record's offset (or the free-space offset after the last
    // one) ends this one; a bad value there still leaves the table bound.
    uint32_t end = be16(node, size - 2 * (i + 2));
    if (end <= begin || end > tableStart) end = tableStart;
    out.push_back({begin, end});
    // Offsets must strictly rise. With offsets 14 and 14, the first record runs to the table and
    // the second fails because 14 is below 15.
    previous = begin + 1;
  }
}

uint32_t HfsToUnixTime(uint32_t hfsDate) {
  // The subtraction is signed and 64 bits wide, then cut to 32, so dates before 1970 wrap: date 0
  // becomes 2212122496, which is -2082844800 when read as signed.
  return static_cast<uint32_t>(static_cast<int64_t>(hfsDate) - kHfsEpochOffset);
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

// The type is written before the record's length is checked, so a refused record may leave the
// entry half changed.
bool ParseHfsCatalogRecord(std::span<const uint8_t> record, HfsCatalogEntry& e) {
  if (record.size() < 8) return false;
  const uint32_t keyLength = be16(record, 0);
  // Parent id and name length are the least a key holds; the name is
  // counted in UTF-16 units.
  if (keyLength < 6 || keyLength + 2u > record.size()) return false;
  const uint32_t nameLength = be16(record, 6);
  if (nameLength > 255 || 6 + 2 * nameLength > keyLength) return false;
  // Rounds the end of the key up to an even offset: key length 12 gives 14, and key length 7 gives
  // 10.
  uint32_t at = (2 + keyLength + 1) & ~1u;
  if (at + 2 > record.size()) return false;
  e.type = be16(record, at);
  const uint32_t need = e.type == kHfsFolderRecord ? kHfsFolderRecordBytes
                        : e.type == kHfsFileRecord ? kHfsFileRecordBytes
                                                   : 0;
  if (need == 0 || at + need > record.size()) return false;
  e.parentId = be32(record, 2);
  e.name.resize(nameLength);
  for (uint32_t i = 0; i < nameLength; ++i) e.name[i] = static_cast<char16_t>(be16(record, 8 + 2 * i));
  const auto body = record.subspan(at, need);
  e.id = be32(body, 8);
  e.creationDate = be32(body, 12);
  e.contentModDate = be32(body, 16);
  e.attributeModDate = be32(body, 20);
  // The entry may be reused from the record before, so a folder must not inherit a file's type,
  // link number or fork.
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
  return true;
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

// keyBytes counts the length field as well, so it is the offset of what follows the key: 12 for a
// key length of 10.
bool ParseHfsExtentKey(std::span<const uint8_t> record, HfsExtentKey& key, uint32_t& keyBytes) {
  if (record.size() < 12) return false;
  const uint32_t keyLength = be16(record, 0);
  if (keyLength < 10 || keyLength + 2u > record.size()) return false;
  key.forkType = record[2];
  key.fileId = be32(record, 4);
  key.startBlock = be32(record, 8);
  keyBytes = 2 + keyLength;
  return true;
}

bool ParseHfsJournalInfo(std::span<const uint8_t> block, HfsJournalInfo& info) {
  if (block.size() < 52) return false;
  info.offset = be64(block, 36);
  info.size = be64(block, 44);
  return info.size != 0;
}

}  // namespace zr
