// HFS+ B-tree nodes and the catalog and extents-overflow records they hold.
// Everything is big-endian. A node starts with a 14-byte descriptor:
//
//   offset width field
//   0      4     forward link (next node of the same level, 0 = last)
//   4      4     backward link
//   8      1     kind (signed: -1 leaf, 0 index, 1 header, 2 map)
//   9      1     height (1 for leaves)
//   10     2     record count
//
// and ends with the offsets of its records, two bytes each, the first
// record's offset in the node's last two bytes. The header node (node 0)
// holds the header record at byte 14: depth (2), root (4), leaf records (4),
// first leaf (4), last leaf (4), node size (2), maximum key length (2),
// total nodes (4), free nodes (4).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

inline constexpr uint32_t kHfsMinNodeSize = 512;
inline constexpr uint32_t kHfsMaxNodeSize = 32768;
// The most records a node of `nodeSize` bytes can hold: each one has at
// least the smallest key (key length, parent id, name length: 8 bytes) and
// its two-byte offset, after the descriptor and the free-space offset.
constexpr uint32_t HfsMaxRecords(uint32_t nodeSize) { return nodeSize < 16 ? 0 : (nodeSize - 16) / 10; }
// Seconds from 1904-01-01 to 1970-01-01.
inline constexpr int64_t kHfsEpochOffset = 2082844800;

struct HfsNodeDescriptor {
  uint32_t forward = 0;
  uint32_t backward = 0;
  int8_t kind = 0;
  uint8_t height = 0;
  uint16_t recordCount = 0;
};
HfsNodeDescriptor ParseHfsNodeDescriptor(std::span<const uint8_t> node);  // node.size() >= 14
// A node of the live tree read as a leaf: kind leaf, or height 1 (the leaf
// level) under a damaged kind byte that says index; the records decide.
inline bool HfsReadAsLeaf(const HfsNodeDescriptor& d) { return d.kind == -1 || (d.kind == 0 && d.height == 1); }

struct HfsBTreeHeader {
  uint16_t depth = 0;
  uint32_t root = 0;
  uint32_t leafRecords = 0;
  uint32_t firstLeaf = 0;
  uint32_t lastLeaf = 0;
  uint16_t nodeSize = 0;
  uint16_t maxKeyLength = 0;
  uint32_t totalNodes = 0;
  uint32_t freeNodes = 0;
  uint8_t keyCompareType = 0;  // byte 37 of the header record (HFSX catalogs: 0xCF folds case, 0xBC binary)
};
// The header node: backward link 0, kind 1, height 0, three records, and a
// node size that is a power of two from 512 to 32768. Says which check
// failed; the header's fields are filled whenever the node was long enough.
enum class HfsHeaderCheck : uint8_t { kOk, kTooShort, kNotHeaderNode, kNodeSize };
HfsHeaderCheck ParseHfsBTreeHeader(std::span<const uint8_t> node, HfsBTreeHeader& header);

// The records of a node as byte ranges [begin, end) with their number in
// the offset table: each one starts after the descriptor and before the
// offset table, and ends where the next accepted one starts (or at the
// free-space offset, or the offset table). The offsets form a table, so a
// bad one costs its own record only: offsets outside those bounds, and
// those out of the rising order the others keep, are refused one by one
// (into `bad` when given). A record count above HfsMaxRecords(node size)
// is itself damage: then the offsets are read from the first for as long
// as they rise and stay before their own table, and no more.
struct HfsRecordRange {
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t record = 0;  // its number in the node's offset table
};
enum class HfsOffsetProblem : uint8_t { kBeforeRecords, kInOffsetTable, kOutOfOrder };
struct HfsBadOffset {
  uint32_t record = 0;
  uint32_t offset = 0;
  HfsOffsetProblem problem = HfsOffsetProblem::kBeforeRecords;
};
void HfsNodeRecords(std::span<const uint8_t> node, std::vector<HfsRecordRange>& out,
                    std::vector<HfsBadOffset>* bad = nullptr);

// Unix seconds from an HFS+ date (unsigned seconds since 1904 UTC: 1904 to
// 2040-02-06), whole, and clamped to 32 signed bits the way the node
// store's record holds them.
int64_t HfsToUnixSeconds(uint32_t hfsDate);
uint32_t HfsToUnixTime(uint32_t hfsDate);

struct HfsExtent {
  uint64_t start = 0;  // allocation block
  uint64_t count = 0;
};

// Fork data (80 bytes): logical size (8), clump size (4), total blocks (4),
// eight extents of start (4) and count (4). Extents stop at the first empty one.
struct HfsFork {
  uint64_t logicalSize = 0;
  uint32_t clumpSize = 0;
  uint32_t totalBlocks = 0;
  std::vector<HfsExtent> extents;
  uint64_t ExtentBlocks() const;
};
HfsFork ParseHfsFork(std::span<const uint8_t> bytes);  // bytes.size() >= 80
// Eight extents (64 bytes) as in a fork or an extents-overflow record.
void ParseHfsExtents(std::span<const uint8_t> bytes, std::vector<HfsExtent>& out);

// Catalog key: key length (2), parent id (4), name length (2, <= 255),
// name (UTF-16 big-endian). Then the record, aligned to two bytes:
//   folder (type 1, 88 bytes): id at 8, creation date at 12, content
//     modification at 16, attribute modification at 20
//   file (type 2, 248 bytes): the same, the BSD file mode at 42, the file
//     type and creator at 48 and 52, the link's inode number at 44 (hard
//     links), data fork at 88,
//     resource fork at 168
//   threads (types 3 and 4) are not listed.
inline constexpr uint16_t kHfsFolderRecord = 1;
inline constexpr uint16_t kHfsFileRecord = 2;
inline constexpr uint32_t kHfsFolderRecordBytes = 88;
inline constexpr uint32_t kHfsFileRecordBytes = 248;

struct HfsCatalogEntry {
  uint32_t parentId = 0;
  std::u16string name;  // as stored: decomposed, not normalised
  uint16_t type = 0;    // kHfsFolderRecord or kHfsFileRecord
  uint32_t id = 0;
  uint32_t creationDate = 0;
  uint32_t contentModDate = 0;
  uint32_t attributeModDate = 0;
  uint32_t fileType = 0;
  uint32_t creator = 0;
  uint32_t special = 0;  // a hard link's inode number
  uint16_t fileMode = 0;  // type and permission bits, as stat's st_mode
  HfsFork dataFork;      // files only
};
// A file hard link: an empty file record of type 'hlnk' and creator 'hfs+'
// whose `special` names the file "iNode<special>" in the private folder
// "\0\0\0\0HFS+ Private Data" of the root, which holds the data.
bool IsHfsHardLink(const HfsCatalogEntry& entry);
// A symbolic link: a file record of type 'slnk' and creator 'rhap', or
// whose BSD mode says S_IFLNK; its data fork holds the target.
bool IsHfsSymlink(const HfsCatalogEntry& entry);
inline constexpr std::u16string_view kHfsPrivateFolderName{u"\0\0\0\0HFS+ Private Data", 21};
// The inode number of a name "iNode<decimal>", or 0.
uint32_t HfsLinkInodeNumber(const std::u16string& name);

// One leaf record, and why it was not taken: thread records are a normal
// part of the catalog (kThread); the other checks are damage, with the
// value found and the bound it broke.
enum class HfsRecordCheck : uint8_t { kOk, kThread, kTooShort, kKeyLength, kNameLength, kType, kBodyCut };
struct HfsRecordVerdict {
  HfsRecordCheck check = HfsRecordCheck::kOk;
  uint32_t value = 0;
  uint32_t limit = 0;
};
HfsRecordVerdict ReadHfsCatalogRecord(std::span<const uint8_t> record, HfsCatalogEntry& entry);
// A thread record (type 3 folder, 4 file; its key is the id with an empty
// name): the parent id (4 at 4) and name (length 2 at 8, then UTF-16) of
// the record of that id. False when it does not fit `record`.
bool ReadHfsThreadRecord(std::span<const uint8_t> record, uint32_t& parentId, std::u16string& name);
// True when the record is a folder or file record that fits its range.
bool ParseHfsCatalogRecord(std::span<const uint8_t> record, HfsCatalogEntry& entry);

// Extents-overflow key: key length (2, = 10), fork type (1: 0 data, 0xFF
// resource), pad (1), file id (4), start block (4); the record is eight
// extents. Index records carry a child node number (4) after the key.
struct HfsExtentKey {
  uint8_t forkType = 0;
  uint32_t fileId = 0;
  uint32_t startBlock = 0;
};
// kTooShort or kKeyLength (the key length found, the bound it broke) when
// the key does not fit.
HfsRecordVerdict ParseHfsExtentKey(std::span<const uint8_t> record, HfsExtentKey& key, uint32_t& keyBytes);

// The order of catalog names: case folded (HFS+, and HFSX whose catalog
// header says key compare type 0xCF), UTF-16 code units compared as
// numbers (HFSX, type 0xBC), or not known (parent ids alone are compared).
enum class HfsNameOrder : uint8_t { kFolded, kBinary, kUnknown };
inline constexpr uint8_t kHfsBinaryCompare = 0xBC;
// How key a compares to key b where that is certain: parent ids first,
// then names. Folded names are decided only by their plain ASCII start
// (A-Z taken as a-z): the first place where they differ, or where one
// ends, must come before any other character, NUL included, since the
// folded order treats those apart (some are ignored, NUL sorts last).
enum class HfsKeyOrder : uint8_t { kBefore, kSame, kAfter, kUnknown };
HfsKeyOrder CompareHfsCatalogKeys(uint32_t parentA, std::u16string_view a, uint32_t parentB, std::u16string_view b,
                                  HfsNameOrder order);
// True when a name holds U+0000 other than as the four leading NULs of
// the private folder of hard links (kHfsPrivateFolderName): no name a
// user can give holds one, so it is a damaged name.
bool HfsNameHasStrayNul(std::u16string_view name);

// Journal info block: journal offset (8 at 36) and size (8 at 44), bytes.
struct HfsJournalInfo {
  uint64_t offset = 0;
  uint64_t size = 0;
};
bool ParseHfsJournalInfo(std::span<const uint8_t> block, HfsJournalInfo& info);

}  // namespace zr
