// The node store: the folder tree of a scanned volume, kept in three files
// rather than in memory, and the transient file nodes read back from it.
//
//   "NSE.HMT"  NodeRecord i at byte 60 x i
//   "NSN.HMT"  names, UTF-16LE, concatenated without terminators
//   "NST.HMT"  child blocks of 256 bytes: u64 owner id, u64 offset of the
//              next block of the same folder (0 = last), 30 u64 record
//              indices (0 = free; record 0 is nobody's child)
//   "NSW.HMT"  NodeTimesRecord i at byte 24 x i: the record's two times as
//              the file system keeps them (64-bit seconds and nanoseconds).
//              The record's own 32-bit fields hold the seconds clamped to
//              32 signed bits, so whatever reads only the record (a store
//              of an earlier build, an older program) sees the nearest time
//              it can show. A store without the file, or a record it does
//              not cover, has the 32-bit times alone.
//
// Records 0 "#", 1 "Root" and 2 "Lost Folders" are written when the store
// is opened; the top-level block at offset 0 lists 1 and 2, "Root" owns the
// block at 256 and "Lost Folders" the block at 512.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/folder_index.h"
#include "engine/store_host.h"
#include "engine/store_totals.h"

class CDiskController;
class ContentOutput;
struct CopyReport;

// --- the 60-byte entry record, little-endian on disk ---
#pragma pack(push, 1)
struct NodeRecord {
  uint64_t size = 0;             // 0   bytes
  uint64_t dataStartSector = 0;  // 8   absolute sector of the first data unit, 0 = unknown
  uint64_t index = 0;            // 16  record index, assigned by the store
  uint64_t id = 0;               // 24  id of the entry in its file system
  uint64_t parentId = 0;         // 32  id of the parent folder
  uint32_t childBlock = 0;       // 40  first child block (folders), assigned by the store
  uint32_t nameOffset = 0;       // 44  byte offset of the name in the names file
  uint16_t nameLength = 0;       // 48  UTF-16 code units, no terminator
  uint16_t flags = 0;            // 50  NodeFlags
  uint32_t creationTime = 0;     // 52  seconds since 1970 UTC (signed)
  uint32_t modificationTime = 0; // 56  seconds since 1970 UTC (signed)
};
#pragma pack(pop)
static_assert(sizeof(NodeRecord) == 60);
static_assert(offsetof(NodeRecord, dataStartSector) == 8 && offsetof(NodeRecord, index) == 16 &&
              offsetof(NodeRecord, id) == 24 && offsetof(NodeRecord, parentId) == 32 &&
              offsetof(NodeRecord, childBlock) == 40 && offsetof(NodeRecord, nameOffset) == 44 &&
              offsetof(NodeRecord, nameLength) == 48 && offsetof(NodeRecord, flags) == 50 &&
              offsetof(NodeRecord, creationTime) == 52 && offsetof(NodeRecord, modificationTime) == 56);
// The record is copied to and from the file as it lies in memory.
static_assert(std::endian::native == std::endian::little);

// A time as the file system keeps it: signed seconds since 1970 UTC and the
// nanoseconds within that second (0 to 999,999,999, counted forwards: a
// time half a second before 1970 is -1 s + 500,000,000 ns).
struct NodeTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool operator==(const NodeTime&) const = default;
};
// The record's two times: "creation" is what each reader files there (the
// creation time of FAT, NTFS and HFS+, the inode change time of XFS, ext
// and UFS), "modification" the last write of the data.
struct NodeTimes {
  NodeTime creation;
  NodeTime modification;
  bool operator==(const NodeTimes&) const = default;
};
// The seconds as the record's 32-bit field holds them: clamped to 32 signed bits.
uint32_t RecordSeconds(int64_t seconds);
// The times a record's 32-bit fields give alone (signed seconds, no fraction).
NodeTimes TimesOfRecord(const NodeRecord& record);
// A time of `seconds` since 1970 UTC and `nanoseconds` (below 10^9) more.
inline NodeTime TimeOf(int64_t seconds, uint64_t nanoseconds = 0) {
  return {seconds, static_cast<uint32_t>(nanoseconds % 1000000000u)};
}

// --- the 24-byte times record of "NSW.HMT", little-endian on disk ---
#pragma pack(push, 1)
struct NodeTimesRecord {
  int64_t creationSeconds = 0;       // 0
  int64_t modificationSeconds = 0;   // 8
  uint32_t creationNanoseconds = 0;  // 16
  uint32_t modificationNanoseconds = 0;  // 20
};
#pragma pack(pop)
static_assert(sizeof(NodeTimesRecord) == 24);

namespace NodeFlags {
inline constexpr uint16_t kFolder = 0x0002;
inline constexpr uint16_t kLive = 0x0004;  // present in its file system; clear = deleted or lost
inline constexpr uint16_t kConditionGood = 0x0010;     // written by ClassifyRecord
inline constexpr uint16_t kConditionPartial = 0x0020;
inline constexpr uint16_t kConditionUnknown = 0x0040;
// A symbolic link: its content is the target, saved as a link and never
// followed. Stores written before this flag existed list links as files.
inline constexpr uint16_t kSymlink = 0x0080;
// The size was estimated (a deleted file whose size field is gone), not read.
inline constexpr uint16_t kSizeEstimated = 0x0100;
// One of several names of one file (NTFS hard links): the entries of one id
// and data start share their data; a save writes it once and links the rest.
inline constexpr uint16_t kHardLink = 0x1000;
// The file system's own metadata (NTFS system files, $Extend): listed, but
// saved only when asked for (SaveFilter::saveSystemFiles).
inline constexpr uint16_t kSystem = 0x2000;
// A named stream of a file, listed beside it as "NAME:STREAM" (the stream's
// name follows the last ':'). Stores written before these flags list none.
inline constexpr uint16_t kStream = 0x4000;
}  // namespace NodeFlags

namespace node_store {
inline constexpr uint64_t kTopIndex = 0;        // "#"
inline constexpr uint64_t kRootIndex = 1;       // "Root"
inline constexpr uint64_t kLostIndex = 2;       // "Lost Folders"
inline constexpr uint64_t kFirstEntryIndex = 3;
inline constexpr uint32_t kBlockBytes = 256;
inline constexpr uint32_t kSlotsPerBlock = 30;
inline constexpr uint32_t kRootBlock = 256;
inline constexpr uint32_t kLostBlock = 512;
inline constexpr const char* kEntriesFile = "NSE.HMT";
inline constexpr const char* kNamesFile = "NSN.HMT";
inline constexpr const char* kChildrenFile = "NST.HMT";
inline constexpr const char* kTimesFile = "NSW.HMT";
}  // namespace node_store

// How a reader stores names: byte names of Linux file systems widened byte
// for byte (XFS, ext, UFS), or UTF-16 of file systems that keep Unicode
// names (FAT long names, NTFS, HFS+).
enum class NameForm { Bytes, Unicode };

// The bytes a name gets on a Linux file system (or in a listing). Bytes: a
// name whose code units are all below 0x100 was widened byte for byte from
// the volume, so its original bytes come back; anything else becomes UTF-8.
// Unicode: always UTF-8 ("café" is c3 a9, not the Latin-1 byte e9).
std::string NameForLinux(const std::u16string& name, NameForm form = NameForm::Bytes);
// The same, appended to `out`.
void AppendNameForLinux(std::string& out, const std::u16string& name, NameForm form = NameForm::Bytes);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);
// A name as the desktop programs show it: widened bytes that are valid
// UTF-8 are decoded (XFS "cafÃ©" shows as "café"); anything else as it is.
std::u16string NameForDisplay(const std::u16string& name);

// --- transient node read back from the store; the caller owns it ---
class CFileNode {
 public:
  CFileNode() = default;
  CFileNode(const CFileNode&) = delete;
  CFileNode& operator=(const CFileNode&) = delete;

  virtual ~CFileNode();                         // 0
  virtual int Reserved() { return 0; }          // 1  never overridden
  // 2: writes the whole file data to `output`. 1 when everything was
  // written, 0 on a failure or stop. What the copy lost goes to `report`
  // (the source charges its unreadable sectors there by itself while Copy
  // runs; a reader adds what only it knows, such as bytes it wrote as zeros).
  // Callers use Copy.
  virtual int WriteContent(ContentOutput& /*output*/, CopyReport& /*report*/) { return 0; }
  // 4: the condition of a deleted entry, asked by ClassifyRecord after the
  // node was filled from its record: 2 when some of its data units are in
  // use again (overwritten), 1 when all of them are free, 0 when its reader
  // cannot tell. Each reader's node answers from its own data check.
  virtual int GetCondition(uint64_t /*id*/) { return 0; }

  // Copies the record's fields (everything but the name).
  void TakeRecord(const NodeRecord& record);

  // Copies the file's data to `output` with `report` as the copy's own
  // account: every read this thread does meanwhile is charged to it, and the
  // bytes handed to the output are counted. WriteContent's result.
  int Copy(ContentOutput& output, CopyReport& report);

  bool IsFolder() const { return (flags & NodeFlags::kFolder) != 0; }

  uint64_t dataStartSector = 0;
  uint64_t size = 0;
  uint64_t id = 0;
  uint64_t parentId = 0;
  uint32_t recordIndex = 0;
  uint32_t recordIndexHigh = 0;  // always 0
  uint32_t firstChildBlock = 0;
  uint32_t creationTime = 0;
  CFileNode* next = nullptr;     // result chain of CollectChildren
  uint32_t modificationTime = 0;
  std::u16string name;
  uint16_t flags = 0;
  uint16_t nameLength = 0;
  std::string replacementName;   // chosen by the user while saving
  // The times at full range and precision (creationTime and modificationTime
  // above are their 32-bit clamped seconds): filled by GetfileInfo, or by a
  // reader's node that reads its times again.
  NodeTimes times;
  CDiskController* controller = nullptr;  // set by CreateFileNode
};

// Deletes a CollectChildren chain without recursion.
void DeleteNodeChain(CFileNode* head);

// The chain CollectChildren returns, from child indices and a reader that
// yields none for an entry to leave out: sizes summed, files and distinct
// folders counted, files (with keepFiles) in front of the folders.
CFileNode* CollectChildNodes(const std::vector<uint64_t>& indices,
                             const std::function<std::unique_ptr<CFileNode>(uint64_t)>& read, uint64_t& totalBytes,
                             uint64_t& fileCount, uint64_t& folderCount, bool keepFiles);

// --- the store ---
class CNodeStore {
 public:
  explicit CNodeStore(StoreHost* host);
  ~CNodeStore();
  CNodeStore(const CNodeStore&) = delete;
  CNodeStore& operator=(const CNodeStore&) = delete;

  // Creates the three files in `folder` (emptied when they exist), writes
  // the reserved records and puts "Root" (rootId) and "Lost Folders"
  // (lostId: 6, or 1 for UFS) into the folder index.
  // False, with the store closed, when a file cannot be created.
  bool OpenStore(const std::string& folder, uint64_t rootId, uint64_t lostId = 6);
  // Opens three existing files (after loading tree information) for reading.
  bool ReopenStore(const std::string& folder);
  void CloseStore();
  bool IsOpen() const { return entriesFd >= 0; }
  // Rewrites the id of "Root" and re-keys it in the index, for a reader
  // that settles its root only after the store was opened.
  void SetRootId(uint64_t rootId);

  // Adds record r (every field but index and child block filled by the
  // reader). 1 when written or skipped as a repeat, 0 when skipped (a folder
  // with id 0). r.index and r.childBlock are set on return. With `times`,
  // those are the entry's times and r's 32-bit time fields are set from
  // them; without, r's 32-bit fields are its times.
  int AddEntry(NodeRecord& r, const std::u16string& name, const NodeTimes* times = nullptr);
  // Live entries added whose names hold NUL or '/', and the id of the
  // first (the scan judges them by its file system: CPartition::Scan).
  uint64_t liveNamesWithNulOrSlash = 0;
  uint64_t firstNulOrSlashId = 0;
  // Merges size, data start, times and flags into the stored record r.index
  // (`times` as for AddEntry; r's 32-bit fields must then agree with them).
  int UpdateEntry(const NodeRecord& r, const NodeTimes* times = nullptr);
  // Files a non-folder record's (id, parent id, index) in the index only.
  void IndexEntry(const NodeRecord& r);
  // Files every placeholder under "Lost Folders" as "#<id>" (records from
  // nextIndex on) and hides "Lost Folders" when it stays empty. A folder
  // whose parents lead back to itself (A in B, B in A: reached from
  // nowhere) leaves its parent's list for "Lost Folders", which ends the
  // loop; `loops` (when given) counts them and names the first.
  void LinkOrphanFolders(uint64_t nextIndex, FolderLoops* loops = nullptr);

  // --- reading back ---
  bool ReadRecord(uint64_t index, NodeRecord& record);
  // The name of a record read with ReadRecord.
  bool ReadName(const NodeRecord& record, std::u16string& name);
  // The times of a record read with ReadRecord: the times file's when it
  // holds the record and agrees with its 32-bit fields, else those fields'.
  NodeTimes ReadTimes(const NodeRecord& record);
  std::unique_ptr<CFileNode> GetfileInfo(uint64_t index);
  void ReadChildIndices(uint32_t childBlock, std::vector<uint64_t>& indices);
  bool HasChildren(uint64_t index);
  // Takes childIndex out of the list of the folder parentId; the folder
  // count drops unless the entry is only moved (`moved`).
  int RemoveChild(uint64_t childIndex, uint64_t parentId, bool moved = false);
  // Children of a chain: the file chain (when keepFiles) followed by the
  // folder chain; the caller frees it with DeleteNodeChain.
  CFileNode* CollectChildren(uint32_t childBlock, uint64_t& totalBytes, uint64_t& fileCount,
                             uint64_t& folderCount, bool keepFiles);
  // The bytes of the files below a record; with the pointers, how many
  // files and how many folders hold at least one of them directly.
  uint64_t SumSubtree(uint64_t index, uint64_t* fileCount = nullptr, uint64_t* holdingFolders = nullptr);
  void PruneEmptyFolders(uint64_t index);

  // Forgets what was read ahead, for callers that changed the files behind
  // the store's back (tests).
  void DropReadWindows() {
    for (ReadWindow& window : windows_) window.Drop();
  }
  // Writes buffered appends and the block buffer to the files.
  void Flush();
  // Record count in the entries file (orphan folders included).
  uint64_t RecordCount();

  // --- fields ---
  StoreHost* host;
  // How the listed volume's reader stored its names (Bytes without a host).
  NameForm Names() const;
  // What the store lists: the files' bytes (folders add none), files, folders.
  StoreTotals totals;
  // The folder index of the scan filling this store (folder_index.h): alive
  // while the scan runs, cleared when it ends.
  CDirIndexNode* directoryIndex = nullptr;
  void ClearIndex() { ClearDirIndex(directoryIndex); }
  uint64_t nextIndex = node_store::kFirstEntryIndex;
  int entriesFd = -1;
  int namesFd = -1;
  int childrenFd = -1;
  int timesFd = -1;  // "NSW.HMT"; -1 for a store loaded without it
  uint32_t namesSize = 0;           // offset of the next name
  uint32_t lastBlockOffset = 0;     // last allocated child block
  uint32_t bufferOffset = 0;        // offset of the block in the buffer
  uint8_t blockBuffer[node_store::kBlockBytes] = {};
  bool bufferValid = false;
  uint64_t volumeSize = 0;          // sectors, copied when opened
  uint64_t volumeStart = 0;
  uint32_t volumeBytesPerSector = 0;
  std::string folder;

 private:
  // Writes a record and its name and counts it in the totals.
  void WriteCounted(const NodeRecord& record, const std::u16string& name, const NodeTimes* times = nullptr);
  void WriteRecordAt(const NodeRecord& record, const std::u16string* name, const NodeTimes* times = nullptr);
  void WriteBlockBack();
  bool LoadBlock(uint32_t offset);
  uint32_t FreshChildBlock(CDirIndexNode* entry);
  void AppendChild(uint64_t ownerId, uint32_t firstBlock, uint64_t childIndex, uint32_t* lastBlock = nullptr);
  void FlushAppends();
  bool ReadBlock(uint32_t offset, uint8_t* out);

  // Appends to the entries and names files are gathered here.
  std::vector<uint8_t> entriesPending_;
  uint64_t entriesPendingAt_ = 0;  // file offset of entriesPending_[0]
  std::vector<uint8_t> namesPending_;
  uint64_t namesPendingAt_ = 0;
  std::vector<uint8_t> timesPending_;
  uint64_t timesPendingAt_ = 0;
  std::vector<uint8_t> nameBytes_;  // a name read from the file
  // Read-back windows over the three files, dropped whenever the file is written.
  struct ReadWindow {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;  // the first `valid` of them are the file's
    size_t valid = 0;
    size_t span = 0;  // size of the next read
    void Drop() {
      bytes.clear();
      valid = 0;
    }
  };
  static constexpr size_t kReadWindowBytes = 65536;
  static constexpr size_t kMinReadWindowBytes = 4096;
  ReadWindow windows_[4];
  ReadWindow* WindowOf(int fd);
  bool ReadThrough(int fd, void* data, size_t count, uint64_t offset);
  // Writes through the children buffer where it applies, else to the file.
  bool WriteThrough(int fd, const void* data, size_t count, uint64_t offset);
  bool WriteFile(int fd, const void* data, size_t count, uint64_t offset);
  // The tail of the children file that is not written yet, from
  // childrenPendingAt_ on.
  std::vector<uint8_t> childrenPending_;
  uint64_t childrenPendingAt_ = 0;
  void FlushChildren();
  bool bufferDirty_ = false;
  uint32_t bufferChain_ = 0;  // first block of the chain the buffer belongs to
  uint64_t lostId_ = 6;
};
