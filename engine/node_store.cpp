// The node store: one 60-byte record per entry of the scanned volume, the
// names beside them, and every folder's child list as chained 256-byte
// blocks. Appends to the record and name files are gathered in memory and
// written in large pieces; the files end up exactly as if every record had
// been written on its own.
#include "engine/node_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include "engine/byte_order.h"
#include "engine/content_output.h"
#include "engine/message_sink.h"
#include "engine/store_folder.h"
#include "platform/win32_error.h"

using namespace node_store;

namespace {

// Files entries into four parallel files and reads them back by record index. AddEntry finds the
// parent through the directory index, puts the new record's index into the parent's child chain
// and queues record, name and times; LinkOrphanFolders then gives a place to folders whose parents
// never turned up or lead in a circle. Reading starts from a record, whose childBlock leads to the
// indices of its children. The newest data may still sit in a pending buffer or in the single
// block buffer, so readers look there or flush first. Without a host, the functions that change
// the tree do nothing.
constexpr size_t kPendingLimit = 1 << 20;  // bytes gathered before a write

// Repeats pread or pwrite until all `count` bytes are through; false on an
// error or at the end of the file.
template <class Byte, class Transfer>
bool TransferAll(Transfer transfer, int fd, Byte* bytes, size_t count, uint64_t offset) {
  while (count > 0) {
    const ssize_t done = transfer(fd, bytes, count, static_cast<off_t>(offset));
    // Interrupted by a signal before any byte moved: the same transfer is tried again. A short
    // transfer instead moves pointer and offset on and continues with the rest.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    offset += static_cast<uint64_t>(done);
    count -= static_cast<size_t>(done);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t count, uint64_t offset) {
  return TransferAll(pwrite, fd, static_cast<const uint8_t*>(data), count, offset);
}

bool ReadAll(int fd, void* data, size_t count, uint64_t offset) {
  return TransferAll(pread, fd, static_cast<uint8_t*>(data), count, offset);
}

// A closed descriptor or a failed fstat counts as an empty file.
uint64_t FileSize(int fd) {
  struct stat info {};
  return fd >= 0 && fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Low byte first whatever the machine's byte order, as ReadName expects: unit 0x0141 is stored as
// 41 01.
void AppendUtf16(std::vector<uint8_t>& out, std::u16string_view name) {
  const size_t at = out.size();
  out.resize(at + 2 * name.size());
  uint8_t* bytes = out.data() + at;
  for (char16_t unit : name) {
    *bytes++ = static_cast<uint8_t>(unit);
    *bytes++ = static_cast<uint8_t>(unit >> 8);
  }
}

// A block holds the owner's id in bytes 0 to 7, the offset of the next block in bytes 8 to 15 (0
// ends the chain) and then 8-byte slots, so slot 2 starts at byte 32. A zero slot is free; this
// works because index 0 is the top record, which is nobody's child.
uint64_t SlotAt(const uint8_t* block, uint32_t slot) { return zr::le64(block + 16 + 8 * slot); }
void SetSlot(uint8_t* block, uint32_t slot, uint64_t value) { zr::put_le64(block + 16 + 8 * slot, value); }

}  // namespace

// Clamps instead of wrapping: 4294967296 becomes 0x7FFFFFFF. Negative times keep their two's
// complement bits, and TimesOfRecord casts them back through int32_t, so 0xFFFFFFFF reads as -1.
uint32_t RecordSeconds(int64_t seconds) {
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX)));
}

NodeTimes TimesOfRecord(const NodeRecord& record) {
  return {{static_cast<int32_t>(record.creationTime), 0}, {static_cast<int32_t>(record.modificationTime), 0}};
}

void CFileNode::TakeRecord(const NodeRecord& record) {
  dataStartSector = record.dataStartSector;
  size = record.size;
  id = record.id;
  parentId = record.parentId;
  recordIndex = static_cast<uint32_t>(record.index);
  recordIndexHigh = 0;
  firstChildBlock = record.childBlock;
  creationTime = record.creationTime;
  modificationTime = record.modificationTime;
  // These are the record's 32-bit times; GetfileInfo replaces them with the wide ones where the
  // times file has a match. The name is not set here either.
  times = TimesOfRecord(record);
  flags = record.flags;
  nameLength = record.nameLength;
}

void DeleteNodeChain(CFileNode* head) {
  while (head) {
    CFileNode* next = head->next;
    delete head;
    head = next;
  }
}

// --- the store ---

CNodeStore::CNodeStore(StoreHost* host_) : host(host_) {}

NameForm CNodeStore::Names() const { return host ? host->StoredNameForm() : NameForm::Bytes; }

// CloseStore leaves the directory index alone, so the index has to be freed separately.
CNodeStore::~CNodeStore() {
  CloseStore();
  ClearIndex();
}

// Starts an empty store: truncates the four files, then writes the three reserved records and
// their child blocks. On failure the descriptors that did open are closed again.
bool CNodeStore::OpenStore(const std::string& folder_, uint64_t rootId, uint64_t lostId) {
  CloseStore();
  folder = folder_;
  // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link, so O_TRUNC cannot
  // empty a file elsewhere through one.
  const int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  entriesFd = open((folder + "/" + kEntriesFile).c_str(), flags, 0600);
  namesFd = open((folder + "/" + kNamesFile).c_str(), flags, 0600);
  childrenFd = open((folder + "/" + kChildrenFile).c_str(), flags, 0600);
  timesFd = open((folder + "/" + kTimesFile).c_str(), flags, 0600);
  if (entriesFd < 0 || namesFd < 0 || childrenFd < 0 || timesFd < 0) {
    CloseStore();
    return false;
  }
  if (host) host->StoredVolume(volumeStart, volumeSize, volumeBytesPerSector);
  totals = StoreTotals();

  struct Reserved {
    uint64_t index, id;
    uint32_t block;
    std::u16string name;
  } reserved[] = {{kTopIndex, 0, 0, u"#"}, {kRootIndex, rootId, kRootBlock, u"Root"},
                  {kLostIndex, lostId, kLostBlock, u"Lost Folders"}};
  for (const Reserved& entry : reserved) {
    NodeRecord record;
    record.index = entry.index;
    record.id = entry.id;
    record.childBlock = entry.block;
    // WriteRecordAt moves namesSize on by two bytes per unit, so the three names follow one
    // another: "#" at 0, "Root" at 2, "Lost Folders" at 10.
    record.nameOffset = namesSize;
    record.nameLength = static_cast<uint16_t>(entry.name.size());
    record.flags = NodeFlags::kFolder | NodeFlags::kLive;
    WriteRecordAt(record, &entry.name);
  }
  // The top record's block lists Root and Lost Folders in its first two slots. LinkOrphanFolders
  // relies on slot 1 being Lost Folders when it takes that folder off the top level.
  uint8_t blocks[3 * kBlockBytes] = {};
  SetSlot(blocks, 0, kRootIndex);
  SetSlot(blocks, 1, kLostIndex);
  zr::put_le64(blocks + kRootBlock, rootId);
  zr::put_le64(blocks + kLostBlock, lostId);
  WriteThrough(childrenFd, blocks, sizeof blocks, 0);
  // New blocks are numbered from here on, so this must name the last of the three blocks just
  // written.
  lastBlockOffset = kLostBlock;
  nextIndex = kFirstEntryIndex;
  lostId_ = lostId;

  if (host) {
    for (const Reserved& entry : {reserved[1], reserved[2]}) {
      auto* node = new CDirIndexNode;
      node->id = entry.id;
      node->recordIndex = entry.index;
      node->childBlock = entry.block;
      if (CDirIndexNode* same = FindDirIndex(directoryIndex, entry.id)) {
        node->nextWithSameId = same->nextWithSameId;  // root id equal to the lost id
        same->nextWithSameId = node;
      } else {
        InsertDirIndex(directoryIndex, node);
      }
    }
  }
  return true;
}

// Opens existing files without creating or truncating them and sets the append positions from
// their sizes. The directory index is not filled here.
bool CNodeStore::ReopenStore(const std::string& folder_) {
  CloseStore();
  folder = folder_;
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  entriesFd = open((folder + "/" + kEntriesFile).c_str(), flags);
  namesFd = open((folder + "/" + kNamesFile).c_str(), flags);
  childrenFd = open((folder + "/" + kChildrenFile).c_str(), flags);
  if (entriesFd < 0 || namesFd < 0 || childrenFd < 0) {
    CloseStore();
    return false;
  }
  // Tree information of earlier builds has no times file: the records'
  // 32-bit times are then all there is.
  timesFd = open((folder + "/" + kTimesFile).c_str(), flags);
  const uint64_t names = FileSize(namesFd);
  const uint64_t blocks = FileSize(childrenFd);
  // A names file beyond 32-bit offsets counts as full: AddEntry then refuses further entries that
  // have a name.
  namesSize = names > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(names);
  // Offset of the last whole block; a partial one at the end is ignored. With 1000 bytes, three
  // blocks of 256 fit, and the last starts at 512.
  lastBlockOffset = blocks >= kBlockBytes && blocks <= UINT32_MAX
                        ? static_cast<uint32_t>(blocks / kBlockBytes * kBlockBytes - kBlockBytes)
                        : 0;
  // Rounds down to whole records, so appends begin over a torn record at the end: 130 bytes hold
  // two records of 60, and the next goes to byte 120.
  nextIndex = FileSize(entriesFd) / sizeof(NodeRecord);
  entriesPendingAt_ = nextIndex * sizeof(NodeRecord);
  namesPendingAt_ = namesSize;
  timesPendingAt_ = timesFd >= 0 ? FileSize(timesFd) : 0;
  childrenPendingAt_ = blocks;
  if (host) host->StoredVolume(volumeStart, volumeSize, volumeBytesPerSector);
  return true;
}

void CNodeStore::CloseStore() {
  // Flush still needs the descriptors, so it comes before they are closed.
  if (entriesFd >= 0 || namesFd >= 0 || childrenFd >= 0 || timesFd >= 0) Flush();
  for (int* fd : {&entriesFd, &namesFd, &childrenFd, &timesFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  // Forgets everything that describes file contents, so a store opened next is not answered from
  // this one's buffers or windows. The totals and the directory index stay.
  namesSize = 0;
  lastBlockOffset = 0;
  bufferOffset = 0;
  bufferValid = false;
  bufferDirty_ = false;
  std::memset(blockBuffer, 0, sizeof blockBuffer);
  entriesPending_.clear();
  namesPending_.clear();
  timesPending_.clear();
  childrenPending_.clear();
  for (ReadWindow& window : windows_) window.Drop();
  entriesPendingAt_ = 0;
  namesPendingAt_ = 0;
  timesPendingAt_ = 0;
  childrenPendingAt_ = 0;
  nextIndex = kFirstEntryIndex;
}

CNodeStore::ReadWindow* CNodeStore::WindowOf(int fd) {
  // Closed files all have descriptor -1, so without this test a closed file would be given the
  // entries window.
  if (fd < 0) return nullptr;
  if (fd == entriesFd) return &windows_[0];
  if (fd == namesFd) return &windows_[1];
  if (fd == childrenFd) return &windows_[2];
  if (fd == timesFd) return &windows_[3];
  return nullptr;
}

// Reads from the pending child blocks or through the file's window. Fails unless the whole range
// can be delivered.
bool CNodeStore::ReadThrough(int fd, void* data, size_t count, uint64_t offset) {
  if (fd >= 0 && fd == childrenFd && !childrenPending_.empty() && offset + count > childrenPendingAt_) {
    if (offset >= childrenPendingAt_) {
      const uint64_t at = offset - childrenPendingAt_;
      if (at > childrenPending_.size() || count > childrenPending_.size() - at) return false;  // past the end
      std::memcpy(data, childrenPending_.data() + at, count);
      return true;
    }
    FlushChildren();  // the request straddles file and buffer
  }
  ReadWindow* window = WindowOf(fd);
  // Requests larger than half the biggest window go straight to the file, so one of them does not
  // push out what the window holds.
  if (!window || count > kReadWindowBytes / 2) return fd >= 0 && ReadAll(fd, data, count, offset);
  if (offset < window->offset || offset + count > window->offset + window->valid) {
    // Reading back runs through neighbouring records for a while, forwards
    // or backwards, then jumps to another folder's: the window grows while
    // the reads run on from one of its ends and starts small again after a
    // jump, so a jump does not cost a large read.
    constexpr uint64_t unit = kMinReadWindowBytes;
    const uint64_t end = window->offset + window->valid;
    const bool filled = window->valid != 0;
    // The read starts inside the window or exactly at its end, so it carries on forwards. An empty
    // window has no end to run on from.
    const bool runsOn = filled && offset >= window->offset && offset <= end;
    // The read lies before the window but ends at most one unit short of it, which counts as
    // stepping backwards.
    const bool runsBack = filled && offset < window->offset && offset + count + unit >= window->offset;
    window->span = runsOn || runsBack ? std::min(window->span * 2, kReadWindowBytes) : kMinReadWindowBytes;
    uint64_t start = offset / unit * unit;
    // Covers the request rounded up to whole units, even where that is longer than the span.
    uint64_t stop = std::max<uint64_t>((offset + count + unit - 1) / unit * unit, start + window->span);
    if (runsBack) {
      // Each step back reads one folder's records forwards: keep some of
      // what lies after the request too.
      stop = (offset + count + unit - 1) / unit * unit + window->span / 2;
      // Going backwards with span S, the window reaches from S before the request's rounded end to
      // S/2 after it, cut off at the start of the file. The inner min keeps the request's own
      // first unit covered.
      start = std::min(start, stop > window->span * 3 / 2 ? stop - window->span * 3 / 2 : 0);
    }
    const size_t length = static_cast<size_t>(stop - start);
    window->offset = start;
    if (window->bytes.size() < length) window->bytes.resize(length);  // grows only: no zeroing per read
    ssize_t got = 0;
    do got = pread(fd, window->bytes.data(), length, static_cast<off_t>(window->offset));
    while (got < 0 && errno == EINTR);
    // Fewer bytes than asked are normal near the end of the file and matter only if the request
    // itself is not covered. A failed read leaves the window empty.
    window->valid = got > 0 ? static_cast<size_t>(got) : 0;
    if (offset + count > window->offset + window->valid) return false;
  }
  std::memcpy(data, window->bytes.data() + (offset - window->offset), count);
  return true;
}

bool CNodeStore::WriteThrough(int fd, const void* data, size_t count, uint64_t offset) {
  // Child blocks are written at or near the end of their file, over and
  // over while a folder fills: they are gathered and written in pieces.
  if (fd >= 0 && fd == childrenFd && offset >= childrenPendingAt_ &&
      offset - childrenPendingAt_ <= childrenPending_.size() + kBlockBytes) {
    const size_t at = static_cast<size_t>(offset - childrenPendingAt_);
    // With 512 bytes pending from offset 768, a block for 1024 overwrites and one for 1280
    // appends. One for 1536 leaves a zeroed gap of one block: AppendChild numbers a new block
    // while it is still in the block buffer, and FreshChildBlock may write the following one
    // first. The gap is filled when the buffer is written back.
    if (childrenPending_.size() < at + count) childrenPending_.resize(at + count);
    std::memcpy(childrenPending_.data() + at, data, count);
    if (childrenPending_.size() >= kPendingLimit) FlushChildren();
    return true;
  }
  if (fd >= 0 && fd == childrenFd && offset >= childrenPendingAt_) {
    // Far past the buffered end: the buffer goes first, so that the file
    // is written in order.
    FlushChildren();
    // The block goes directly to the file, so gathering starts again behind it.
    childrenPendingAt_ = std::max(childrenPendingAt_, offset + count);
  }
  return WriteFile(fd, data, count, offset);
}

bool CNodeStore::WriteFile(int fd, const void* data, size_t count, uint64_t offset) {
  // Keep the window equal to the file where the write overlaps it.
  if (ReadWindow* window = WindowOf(fd)) {
    // The overlap of write and window: with a window over bytes 100 to 200 and a write to 180 to
    // 220, bytes 180 to 200 are patched. Without this, later reads from the window would return
    // the old contents.
    const uint64_t begin = std::max(offset, window->offset);
    const uint64_t end = std::min(offset + count, window->offset + window->valid);
    if (begin < end)
      std::memcpy(window->bytes.data() + (begin - window->offset), static_cast<const uint8_t*>(data) + (begin - offset),
                  end - begin);
  }
  return WriteAll(fd, data, count, offset);
}

void CNodeStore::FlushChildren() {
  if (childrenPending_.empty()) return;
  if (childrenFd >= 0) WriteFile(childrenFd, childrenPending_.data(), childrenPending_.size(), childrenPendingAt_);
  // The next gathered block continues where this piece ended.
  childrenPendingAt_ += childrenPending_.size();
  childrenPending_.clear();
}

void CNodeStore::FlushAppends() {
  if (!entriesPending_.empty()) {
    if (entriesFd >= 0) WriteThrough(entriesFd, entriesPending_.data(), entriesPending_.size(), entriesPendingAt_);
    entriesPendingAt_ += entriesPending_.size();
    entriesPending_.clear();
  }
  if (!namesPending_.empty()) {
    if (namesFd >= 0) WriteThrough(namesFd, namesPending_.data(), namesPending_.size(), namesPendingAt_);
    namesPendingAt_ += namesPending_.size();
    namesPending_.clear();
  }
  if (!timesPending_.empty()) {
    if (timesFd >= 0) WriteThrough(timesFd, timesPending_.data(), timesPending_.size(), timesPendingAt_);
    timesPendingAt_ += timesPending_.size();
    timesPending_.clear();
  }
}

void CNodeStore::Flush() {
  // The block buffer must go before FlushChildren, because writing it back may just add it to the
  // pending child blocks.
  FlushAppends();
  WriteBlockBack();
  FlushChildren();
}

uint64_t CNodeStore::RecordCount() {
  // The count comes from the file's size, which does not include records still pending. The
  // reserved records are counted too.
  Flush();
  return FileSize(entriesFd) / sizeof(NodeRecord);
}

// For entries that are new to the tree. The reserved records and rewrites go to WriteRecordAt
// directly, so they do not raise the totals.
void CNodeStore::WriteCounted(const NodeRecord& record, const std::u16string& name, const NodeTimes* times) {
  WriteRecordAt(record, &name, times);
  // Totals count the files' bytes: folders show no size of their own.
  if (record.flags & NodeFlags::kFolder) {
    ++totals.folders;
  } else {
    ++totals.files;
    totals.bytes += record.size;
  }
}

// Queues a record that lands exactly at the pending end and writes any other in place. A null
// `name` leaves the names file and namesSize alone, as rewriting a record needs; null `times`
// stores the record's own 32-bit times.
void CNodeStore::WriteRecordAt(const NodeRecord& record, const std::u16string* name, const NodeTimes* times) {
  uint64_t at = 0;
  if (zr::MulOverflows(record.index, sizeof(NodeRecord), at)) return;
  if (timesFd >= 0) {
    const NodeTimes wide = times ? *times : TimesOfRecord(record);
    NodeTimesRecord out;
    out.creationSeconds = wide.creation.seconds;
    out.modificationSeconds = wide.modification.seconds;
    out.creationNanoseconds = wide.creation.nanoseconds;
    out.modificationNanoseconds = wide.modification.nanoseconds;
    const uint64_t timesAt = record.index * sizeof(NodeTimesRecord);  // below `at`: cannot overflow
    if (timesAt == timesPendingAt_ + timesPending_.size()) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
      timesPending_.insert(timesPending_.end(), bytes, bytes + sizeof out);
    } else {
      // The record may still be in a pending buffer. Flushing first puts the old copy in the file,
      // where this write replaces it; the other way round, the old copy would later overwrite the
      // new one.
      FlushAppends();
      WriteThrough(timesFd, &out, sizeof out, timesAt);
      if (timesAt + sizeof out > timesPendingAt_) timesPendingAt_ = timesAt + sizeof out;
    }
  }
  if (at == entriesPendingAt_ + entriesPending_.size()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    entriesPending_.insert(entriesPending_.end(), bytes, bytes + sizeof record);
  } else {
    FlushAppends();
    if (entriesFd >= 0) WriteThrough(entriesFd, &record, sizeof record, at);
    // A record beyond the end moves the append position behind itself: with 3 records stored,
    // writing index 5 at byte 300 makes 360 the new position.
    if (at + sizeof record > entriesPendingAt_) entriesPendingAt_ = at + sizeof record;
  }
  if (name) {
    const std::u16string_view stored(name->data(), std::min<size_t>(name->size(), record.nameLength));
    if (record.nameOffset == namesPendingAt_ + namesPending_.size()) {
      AppendUtf16(namesPending_, stored);
    } else {
      FlushAppends();
      std::vector<uint8_t> bytes;
      AppendUtf16(bytes, stored);
      if (namesFd >= 0) WriteThrough(namesFd, bytes.data(), bytes.size(), record.nameOffset);
      if (record.nameOffset + bytes.size() > namesPendingAt_) namesPendingAt_ = record.nameOffset + bytes.size();
    }
    // Counts queued names as well, so the next nameOffset is right before anything has been
    // flushed.
    namesSize += 2u * record.nameLength;
  }
  if (entriesPending_.size() + namesPending_.size() + timesPending_.size() >= kPendingLimit) FlushAppends();
}

bool CNodeStore::ReadBlock(uint32_t offset, uint8_t* out) {
  // The buffered block may be newer than its copy in the file, so it is served first.
  if (bufferValid && offset == bufferOffset) {
    std::memcpy(out, blockBuffer, kBlockBytes);
    return true;
  }
  return childrenFd >= 0 && offset % kBlockBytes == 0 && ReadThrough(childrenFd, out, kBlockBytes, offset);
}

void CNodeStore::WriteBlockBack() {
  if (bufferValid && bufferDirty_ && childrenFd >= 0) WriteThrough(childrenFd, blockBuffer, kBlockBytes, bufferOffset);
  bufferDirty_ = false;
}

bool CNodeStore::LoadBlock(uint32_t offset) {
  // The old block is saved before it is overwritten. Clearing bufferValid next makes ReadBlock
  // fetch from the file, and it stays clear when the read fails, so a half-filled buffer is never
  // taken for a block.
  WriteBlockBack();
  bufferValid = false;
  if (!ReadBlock(offset, blockBuffer)) return false;
  bufferOffset = offset;
  bufferValid = true;
  return true;
}

// Gives the folder an empty chain of one block. Returns 0 when the offsets have run out; 0 can
// serve as that sign because block 0 is the top level's and is never handed out here.
uint32_t CNodeStore::FreshChildBlock(CDirIndexNode* entry) {
  if (lastBlockOffset > UINT32_MAX - kBlockBytes) return 0;  // the offsets are 32-bit
  lastBlockOffset += kBlockBytes;
  entry->childBlock = lastBlockOffset;
  // Written past the block buffer: a folder is created while its parent's
  // list is being filled, and the parent's block stays where it is.
  uint8_t block[kBlockBytes] = {};
  zr::put_le64(block, entry->id);
  WriteThrough(childrenFd, block, kBlockBytes, lastBlockOffset);
  return lastBlockOffset;
}

// Puts childIndex into the last block of the chain that starts at firstBlock, adding a block when
// that one is full. `lastBlock` remembers the chain's end between calls; null or 0 makes the chain
// be walked.
void CNodeStore::AppendChild(uint64_t ownerId, uint32_t firstBlock, uint64_t childIndex, uint32_t* lastBlock) {
  // The buffer is known by the chain it belongs to, not by the owner id: a
  // placeholder with id 0 must not write into the top-level block.
  if (!bufferValid || bufferChain_ != firstBlock) {
    if (lastBlock && *lastBlock != 0) {
      if (!LoadBlock(*lastBlock)) return;
    } else {
      if (!LoadBlock(firstBlock)) return;
      // Follow the chain to its last block; a chain can hold no more blocks
      // than the file has.
      uint64_t steps = lastBlockOffset / kBlockBytes + 1;
      for (uint64_t nextBlock = zr::le64(blockBuffer + 8); nextBlock != 0 && steps-- > 0;
           nextBlock = zr::le64(blockBuffer + 8)) {
        // A link past the last block or off a block boundary is not followed, and the child is
        // then not filed.
        if (nextBlock > lastBlockOffset || nextBlock % kBlockBytes != 0 ||
            !LoadBlock(static_cast<uint32_t>(nextBlock)))
          return;
      }
    }
    // From here on the buffer holds the end of this chain, so further children of the same folder
    // need no load at all.
    bufferChain_ = firstBlock;
  }
  bool placed = false;
  for (uint32_t slot = 0; slot < kSlotsPerBlock && !placed; ++slot) {
    // A slot emptied by RemoveChild in this last block is used again, so list order need not be
    // the order of filing.
    if (SlotAt(blockBuffer, slot) == 0) {
      SetSlot(blockBuffer, slot, childIndex);
      bufferDirty_ = true;
      placed = true;
    }
  }
  if (!placed) {
    if (lastBlockOffset > UINT32_MAX - kBlockBytes) return;
    const uint32_t added = lastBlockOffset + kBlockBytes;
    zr::put_le64(blockBuffer + 8, added);
    bufferDirty_ = true;
    // The full block, now with its link, must be saved while bufferOffset still names it; the
    // buffer is then reused for the new block, which exists in memory alone until it is written
    // back.
    WriteBlockBack();
    lastBlockOffset = added;
    std::memset(blockBuffer, 0, sizeof blockBuffer);
    zr::put_le64(blockBuffer, ownerId);
    SetSlot(blockBuffer, 0, childIndex);
    bufferOffset = added;
    bufferDirty_ = true;
  }
  if (lastBlock) *lastBlock = bufferOffset;
}

// Files one entry and fills in its name fields, childBlock and index. Returns 1 when it was filed
// or is already known under the same parent, 0 when it was refused. Files new to the index are not
// entered there; IndexEntry does that.
int CNodeStore::AddEntry(NodeRecord& r, const std::u16string& name, const NodeTimes* times) {
  if (!host || !IsOpen()) return 0;
  if (times) {
    r.creationTime = RecordSeconds(times->creation.seconds);
    r.modificationTime = RecordSeconds(times->modification.seconds);
  }
  const bool folder = (r.flags & NodeFlags::kFolder) != 0;
  if (folder && r.id == 0) return 0;
  // A folder filed as its own child would make the tree endless.
  if (folder && r.id == r.parentId) return 0;
  r.nameLength = static_cast<uint16_t>(std::min<size_t>(name.size(), UINT16_MAX));
  if (namesSize > UINT32_MAX - 2u * r.nameLength) return 0;  // the names file is addressed in 32 bits
  // The length 2 is given because the literal starts with a NUL, which would otherwise end it.
  // Such names are counted, and the id of the first is kept.
  if ((r.flags & NodeFlags::kLive) && name.find_first_of(std::u16string_view(u"\0/", 2)) != std::u16string::npos &&
      liveNamesWithNulOrSlash++ == 0)
    firstNulOrSlashId = r.id;
  r.nameOffset = namesSize;
  CDirIndexNode*& root = directoryIndex;

  // A named stream shares its file's id (a folder's too) and is never a
  // repeat of it.
  CDirIndexNode* existing = (r.flags & NodeFlags::kStream) ? nullptr : FindDirIndex(root, r.id);
  bool adoptPlaceholder = false;
  if (existing) {
    // The same id under the same parent is a repeat and reports success without writing a second
    // record. Placeholders are skipped, since they stand for a folder that has not been filed.
    for (CDirIndexNode* same = existing; same; same = same->nextWithSameId)
      if (same->parentId == r.parentId && !same->placeholder) return 1;
    if (folder && existing->placeholder) {
      adoptPlaceholder = true;  // the placeholder becomes this folder
    } else {
      // The id is known under another parent. The new node joins the end of the list, so
      // FindDirIndex keeps returning the first one, and it shares that one's child chain.
      auto* chained = new CDirIndexNode;
      chained->id = r.id;
      chained->parentId = r.parentId;
      chained->recordIndex = nextIndex;
      chained->childBlock = existing->childBlock;
      CDirIndexNode* last = existing;
      while (last->nextWithSameId) last = last->nextWithSameId;
      last->nextWithSameId = chained;
    }
  }

  CDirIndexNode* parent = FindDirIndex(root, r.parentId);
  if (parent && parent->childBlock == 0) {
    // Named as a parent but filed without a chain (IndexEntry of a file):
    // its children get a chain and turn up under "Lost Folders".
    parent->placeholder = 1;
    if (FreshChildBlock(parent) == 0) return 0;
  }
  if (!parent) {
    // The parent has not been seen yet. Its placeholder gets a chain at once, so when the folder
    // arrives later it takes over this node with the children already in it.
    parent = new CDirIndexNode;
    parent->id = r.parentId;
    parent->placeholder = 1;
    InsertDirIndex(root, parent);
    if (FreshChildBlock(parent) == 0) return 0;
  }

  r.childBlock = 0;
  if (folder) {
    CDirIndexNode* entry = existing;
    if (entry) {
      if (adoptPlaceholder) {
        entry->parentId = r.parentId;
        entry->recordIndex = nextIndex;
      }
      entry->placeholder = 0;
    } else {
      entry = new CDirIndexNode;
      entry->id = r.id;
      entry->parentId = r.parentId;
      entry->recordIndex = nextIndex;
      InsertDirIndex(root, entry);
      if (FreshChildBlock(entry) == 0) return 0;
    }
    // A folder met again under a second parent has a record of its own but the first one's chain,
    // so both places list the same children.
    r.childBlock = entry->childBlock;
  }

  // Taken this late so that a refused entry uses up no index.
  r.index = nextIndex;
  AppendChild(parent->id, parent->childBlock, r.index, &parent->lastChildBlock);
  WriteCounted(r, name, times);
  ++nextIndex;
  return 1;
}

// A record still pending is copied from memory, which spares a flush for reading back what was
// just added. With the buffer starting at byte 600, index 10 is its first record.
bool CNodeStore::ReadRecord(uint64_t index, NodeRecord& record) {
  uint64_t at = 0;
  if (entriesFd < 0 || zr::MulOverflows(index, sizeof(NodeRecord), at)) return false;
  if (at >= entriesPendingAt_ && at + sizeof record <= entriesPendingAt_ + entriesPending_.size()) {
    std::memcpy(&record, entriesPending_.data() + (at - entriesPendingAt_), sizeof record);
    return true;
  }
  FlushAppends();
  return ReadThrough(entriesFd, &record, sizeof record, at);
}

// Rewrites size, start sector, times and flags of a stored record; name, id and parent stay as
// stored. Returns 0 without a host or when the record cannot be read.
int CNodeStore::UpdateEntry(const NodeRecord& r, const NodeTimes* times) {
  NodeRecord stored;
  if (!host || !ReadRecord(r.index, stored)) return 0;
  const bool wasFolder = (stored.flags & NodeFlags::kFolder) != 0;
  // The byte total is the files' (a folder's own size is never shown).
  if (!wasFolder) totals.bytes -= std::min(totals.bytes, stored.size);
  // A file growing from 100 to 250 bytes takes 100 off the total and adds 250. One that turns into
  // a folder just loses its 100.
  if (!((stored.flags | r.flags) & NodeFlags::kFolder)) totals.bytes += r.size;
  stored.size = r.size;
  stored.dataStartSector = r.dataStartSector;
  stored.creationTime = times ? RecordSeconds(times->creation.seconds) : r.creationTime;
  stored.modificationTime = times ? RecordSeconds(times->modification.seconds) : r.modificationTime;
  // Flags are added and never cleared, so a folder cannot turn back into a file here.
  stored.flags |= r.flags;
  if (stored.flags & NodeFlags::kFolder) {
    // Only a record that turns into a folder moves between the counters.
    if (!wasFolder) {
      if (totals.files) --totals.files;
      ++totals.folders;
    }
    CDirIndexNode* entry = FindDirIndex(directoryIndex, stored.id);
    if (entry) {
      // The id may have been waiting as a placeholder with children. It is now a real folder, and
      // LinkOrphanFolders must not file it under Lost Folders as well.
      entry->placeholder = 0;
    } else {
      entry = new CDirIndexNode;
      entry->id = r.id;
      entry->parentId = r.parentId;
      entry->recordIndex = r.index;
      InsertDirIndex(directoryIndex, entry);
      FreshChildBlock(entry);
    }
    stored.childBlock = entry->childBlock;
  }
  WriteRecordAt(stored, nullptr, times);
  return 1;
}

// Makes a file known by id without giving it a chain, so that AddEntry recognises a repeat of it.
// Folders are left out.
void CNodeStore::IndexEntry(const NodeRecord& r) {
  if (!host || (r.flags & NodeFlags::kFolder)) return;
  auto* node = new CDirIndexNode;
  node->id = r.id;
  node->parentId = r.parentId;
  node->recordIndex = r.index;
  if (CDirIndexNode* same = FindDirIndex(directoryIndex, r.id)) {
    while (same->nextWithSameId) same = same->nextWithSameId;
    same->nextWithSameId = node;
  } else {
    InsertDirIndex(directoryIndex, node);
  }
}

// Completes the tree in three steps: breaks parent loops, files placeholders that hold children as
// folders under Lost Folders, and hides Lost Folders if it stayed empty. New records are numbered
// from `next`; nextIndex itself is not moved.
void CNodeStore::LinkOrphanFolders(uint64_t next, FolderLoops* loops) {
  if (!host || !IsOpen()) return;
  bool anyPlaceholder = false;
  uint32_t lostLastBlock = 0;
  std::vector<CDirIndexNode*> path;
  // Folders whose parents lead back to themselves. Each folder is followed
  // up its parents once (the ids met are settled with it), so the work is
  // linear in the folders; the chain ends at Root or Lost Folders, at a
  // placeholder (filed under Lost Folders below) or at an id never filed.
  {
    std::unordered_map<uint64_t, uint8_t> state;  // 1: on the chain being followed, 2: settled
    std::vector<uint64_t> chain;
    CDirIndexNode* at = directoryIndex;
    // Visits the index in id order with an explicit stack instead of recursion. The tree's shape
    // is not changed during the walk, so the stacked pointers stay good.
    while (at || !path.empty()) {
      while (at) {
        path.push_back(at);
        at = at->left;
      }
      at = path.back();
      path.pop_back();
      for (CDirIndexNode* up = at; up && !up->placeholder && up->childBlock != 0;) {
        uint8_t& seen = state[up->id];
        if (seen == 2) break;
        if (seen == 1) {
          // The loop closes here: this folder leaves its parent's list.
          if (RemoveChild(up->recordIndex, up->parentId, /*moved=*/true)) {
            AppendChild(lostId_, kLostBlock, up->recordIndex, &lostLastBlock);
            anyPlaceholder = true;
            if (loops && loops->count++ == 0) loops->firstId = up->id;
          }
          break;
        }
        seen = 1;
        chain.push_back(up->id);
        if (up->recordIndex == kRootIndex || up->recordIndex == kLostIndex) break;
        up = FindDirIndex(directoryIndex, up->parentId);
      }
      // Settling the whole chain also means that a later start from B stops at once and the same
      // loop is not handled twice.
      for (uint64_t id : chain) state[id] = 2;
      chain.clear();
      at = at->right;
    }
  }
  CDirIndexNode* node = directoryIndex;
  while (node || !path.empty()) {
    while (node) {
      path.push_back(node);
      node = node->left;
    }
    node = path.back();
    path.pop_back();
    std::vector<uint64_t> held;
    if (node->placeholder && node->childBlock != 0) ReadChildIndices(node->childBlock, held);
    // Every placeholder a child created holds that child; an empty one (the
    // root's old id after a re-key) is not worth a folder.
    if (!held.empty()) {
      anyPlaceholder = true;
      char text[16];
      // The low 32 bits of the id make the name: id 1234 becomes "#1234".
      std::snprintf(text, sizeof text, "#%u", static_cast<uint32_t>(node->id));
      std::u16string name;
      for (const char* c = text; *c; ++c) name.push_back(static_cast<char16_t>(*c));
      NodeRecord record;
      record.index = next;
      record.id = node->id;
      record.flags = NodeFlags::kFolder;
      // The new record takes over the placeholder's chain, so the children filed there need not be
      // moved.
      record.childBlock = node->childBlock;
      record.nameOffset = namesSize;
      record.nameLength = static_cast<uint16_t>(name.size());
      WriteCounted(record, name);
      AppendChild(lostId_, kLostBlock, next, &lostLastBlock);
      ++next;
    }
    node = node->right;
  }
  WriteBlockBack();
  if (!anyPlaceholder) {
    uint8_t lost[kBlockBytes];
    bool lostHasChildren = false;
    std::vector<uint64_t> children;
    // Entries may have been filed under Lost Folders directly, so nothing added above does not yet
    // prove it empty.
    ReadChildIndices(kLostBlock, children);
    lostHasChildren = !children.empty();
    if (!lostHasChildren && ReadBlock(0, lost)) {
      SetSlot(lost, 1, 0);  // "Lost Folders" leaves the top level
      // If the top block is in the buffer, that copy must change too, or a later write-back would
      // bring Lost Folders back.
      if (bufferValid && bufferOffset == 0) std::memcpy(blockBuffer, lost, kBlockBytes);
      WriteThrough(childrenFd, lost, kBlockBytes, 0);
    }
  }
  FlushAppends();
}

// Takes the name from the pending bytes when it lies wholly there, otherwise from the file after a
// flush. An empty name reads nothing, so `from` may then stay null.
bool CNodeStore::ReadName(const NodeRecord& record, std::u16string& name) {
  const size_t bytes = 2u * record.nameLength;
  const uint64_t at = record.nameOffset;
  const uint8_t* from = nullptr;
  if (at >= namesPendingAt_ && at + bytes <= namesPendingAt_ + namesPending_.size()) {
    from = namesPending_.data() + (at - namesPendingAt_);
  } else if (bytes != 0) {
    FlushAppends();
    nameBytes_.resize(bytes);
    if (!ReadThrough(namesFd, nameBytes_.data(), bytes, at)) return false;
    from = nameBytes_.data();
  }
  name.resize(record.nameLength);
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(zr::le16(from + 2 * i));
  return true;
}

// Returns the wide times where they agree with the record, otherwise the 32-bit ones with zero
// nanoseconds. Stored seconds of 4294967296 agree with a record field of 0x7FFFFFFF, because
// RecordSeconds clamps them to it.
NodeTimes CNodeStore::ReadTimes(const NodeRecord& record) {
  const NodeTimes narrow = TimesOfRecord(record);
  uint64_t at = 0;
  if (timesFd < 0 || zr::MulOverflows(record.index, sizeof(NodeTimesRecord), at)) return narrow;
  NodeTimesRecord stored;
  if (at >= timesPendingAt_ && at + sizeof stored <= timesPendingAt_ + timesPending_.size()) {
    std::memcpy(&stored, timesPending_.data() + (at - timesPendingAt_), sizeof stored);
  } else {
    FlushAppends();
    if (!ReadThrough(timesFd, &stored, sizeof stored, at)) return narrow;
  }
  // Times that do not clamp to the record's own fields belong to another
  // record (a file put together from two stores): the record's win.
  if (RecordSeconds(stored.creationSeconds) != record.creationTime ||
      RecordSeconds(stored.modificationSeconds) != record.modificationTime ||
      stored.creationNanoseconds >= 1000000000u || stored.modificationNanoseconds >= 1000000000u)
    return narrow;
  return {{stored.creationSeconds, stored.creationNanoseconds},
          {stored.modificationSeconds, stored.modificationNanoseconds}};
}

// Builds a node the caller owns; null when the record or its name cannot be read. An exception on
// the way is reported to the host and also ends in null, so none leaves this function.
std::unique_ptr<CFileNode> CNodeStore::GetfileInfo(uint64_t index) {
  try {
    NodeRecord record;
    if (!host || !ReadRecord(index, record)) return nullptr;
    std::unique_ptr<CFileNode> node = host->CreateFileNode();
    if (!node) return nullptr;
    node->TakeRecord(record);
    node->times = ReadTimes(record);
    if (!ReadName(record, node->name)) return nullptr;
    return node;
  } catch (const std::exception& error) {
    if (host) host->StoreException(std::string("GetfileInfo generated exception: ") + error.what());
    return nullptr;
  }
}

// Adds the chain's children to `indices` without clearing it. An unreadable block ends the walk,
// and what was found before it is kept.
void CNodeStore::ReadChildIndices(uint32_t childBlock, std::vector<uint64_t>& indices) {
  uint8_t block[kBlockBytes];
  uint64_t offset = childBlock;
  // A chain visits each block at most once; more steps mean a loop.
  uint64_t steps = uint64_t(lastBlockOffset) / kBlockBytes + 2;
  // The top level's chain starts at offset 0, which as a link means the end, so the first block is
  // read whatever its offset.
  bool first = true;
  while ((first || offset != 0) && steps-- > 0) {
    first = false;
    if (offset > UINT32_MAX || !ReadBlock(static_cast<uint32_t>(offset), block)) return;
    for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot)
      if (uint64_t value = SlotAt(block, slot)) indices.push_back(value);
    offset = zr::le64(block + 8);
  }
}

bool CNodeStore::HasChildren(uint64_t index) {
  NodeRecord record;
  if (!ReadRecord(index, record)) return false;
  if (!(record.flags & NodeFlags::kFolder) && index != kTopIndex) return false;
  std::vector<uint64_t> children;
  ReadChildIndices(record.childBlock, children);
  return !children.empty();
}

// Empties the child's slot in its parent's chain. The other slots do not move, and the child's
// record and name stay in their files. Returns 1 when the child was found.
int CNodeStore::RemoveChild(uint64_t childIndex, uint64_t parentId, bool moved) {
  if (!host) return 0;
  const CDirIndexNode* parent = FindDirIndex(directoryIndex, parentId);
  if (!parent) return 0;
  WriteBlockBack();
  uint8_t block[kBlockBytes];
  uint64_t offset = parent->childBlock;
  uint64_t steps = lastBlockOffset / kBlockBytes + 1;
  while (offset != 0 && steps-- > 0 && offset <= UINT32_MAX && ReadBlock(static_cast<uint32_t>(offset), block)) {
    for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
      if (SlotAt(block, slot) == childIndex) {
        SetSlot(block, slot, 0);
        // The block buffer may hold this same block; left unpatched, its next write-back would
        // restore the child.
        if (bufferValid && bufferOffset == offset) std::memcpy(blockBuffer, block, kBlockBytes);
        WriteThrough(childrenFd, block, kBlockBytes, offset);
        // A folder that is about to be filed elsewhere still counts, so the total drops only for a
        // real removal.
        if (!moved && totals.folders) --totals.folders;
        return 1;
      }
    }
    offset = zr::le64(block + 8);
  }
  return 0;
}

CFileNode* CNodeStore::CollectChildren(uint32_t childBlock, uint64_t& totalBytes, uint64_t& fileCount,
                                       uint64_t& folderCount, bool keepFiles) {
  std::vector<uint64_t> indices;
  ReadChildIndices(childBlock, indices);
  const uint64_t bps = volumeBytesPerSector ? volumeBytesPerSector : 512;
  return CollectChildNodes(
      indices,
      [&](uint64_t index) {
        std::unique_ptr<CFileNode> node = GetfileInfo(index);
        // Drops entries that reach past the volume's end. For a volume of 1000 sectors from 2048
        // the end is 3048; 5120 bytes from sector 3040 take 10 sectors of 512, reach 3050 and are
        // left out. A volume size of 0 turns the test off.
        if (node && volumeSize != 0 && node->dataStartSector + node->size / bps > volumeStart + volumeSize)
          node.reset();
        return node;
      },
      totalBytes, fileCount, folderCount, keepFiles);
}

// Reads each index and links the nodes into one list, files first and then folders, each in the
// order given; the caller owns the list. The counters are added to, not reset. Without keepFiles,
// files are still counted but their nodes are freed.
CFileNode* CollectChildNodes(const std::vector<uint64_t>& indices,
                             const std::function<std::unique_ptr<CFileNode>(uint64_t)>& read, uint64_t& totalBytes,
                             uint64_t& fileCount, uint64_t& folderCount, bool keepFiles) {
  CFileNode* files = nullptr;
  CFileNode** filesTail = &files;
  CFileNode* folders = nullptr;
  CFileNode** foldersTail = &folders;
  std::unordered_set<uint64_t> foldersMet;
  for (uint64_t index : indices) {
    std::unique_ptr<CFileNode> node = read(index);
    if (!node) continue;
    if (!node->IsFolder()) totalBytes += node->size;  // the files' bytes, as the totals count them
    if (node->IsFolder()) {
      // A folder id listed more than once yields one node and is counted once.
      if (!foldersMet.insert(node->id).second) continue;
      ++folderCount;
      *foldersTail = node.release();
      foldersTail = &(*foldersTail)->next;
    } else {
      ++fileCount;
      if (!keepFiles) continue;
      *filesTail = node.release();
      filesTail = &(*filesTail)->next;
    }
  }
  *filesTail = folders;
  return files;
}

// Adds up the bytes of the files below an entry, or of the entry itself if it is a file. On a stop
// request the sums so far are returned.
uint64_t CNodeStore::SumSubtree(uint64_t index, uint64_t* fileCount, uint64_t* holdingFolders) {
  uint64_t total = 0;
  uint64_t files = 0;
  std::unordered_set<uint64_t> visited;
  std::unordered_set<uint64_t> holders;  // record indices of folders a file was listed in
  // Each pending entry with the folder whose list it came from.
  std::vector<std::pair<uint64_t, uint64_t>> pending{{index, index}};
  std::vector<uint64_t> children;
  while (!pending.empty()) {
    if (host && host->StoreStopRequested()) break;
    const auto [at, from] = pending.back();
    pending.pop_back();
    NodeRecord record;
    if (!ReadRecord(at, record)) continue;
    if (record.flags & NodeFlags::kFolder || at == kTopIndex) {
      // A folder reached by two ways is summed once, which also ends any loop. Files have no such
      // test and count wherever they are listed.
      if (!visited.insert(record.id).second && at != kTopIndex) continue;
      children.clear();
      ReadChildIndices(record.childBlock, children);
      // Pushed in reverse, so the stack gives the children back in list order.
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, at);
    } else {
      total += record.size;
      ++files;
      // A file passed in as the starting entry has itself as `from` and so adds no folder.
      if (holdingFolders && from != at) holders.insert(from);
    }
  }
  if (fileCount) *fileCount = files;
  if (holdingFolders) *holdingFolders = holders.size();
  return total;
}

void CNodeStore::PruneEmptyFolders(uint64_t index) {
  // Post-order, so a folder whose only children were empty folders goes too.
  struct Step {
    uint64_t index;
    bool expanded;
  };
  std::unordered_set<uint64_t> visited;
  std::vector<Step> pending{{index, false}};
  std::vector<uint64_t> children;
  while (!pending.empty()) {
    Step step = pending.back();
    pending.pop_back();
    NodeRecord record;
    if (!ReadRecord(step.index, record) || !(record.flags & NodeFlags::kFolder)) continue;
    children.clear();
    // Read anew on each visit: by the second one, the folder's empty subfolders have already been
    // taken out of its list.
    ReadChildIndices(record.childBlock, children);
    if (!step.expanded) {
      if (!visited.insert(record.id).second) continue;
      // The folder goes below its children on the stack and so comes up again after all of them.
      pending.push_back({step.index, true});
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, false});
      continue;
    }
    // The starting folder and the reserved entries stay even when empty.
    if (children.empty() && step.index != index && step.index >= kFirstEntryIndex)
      RemoveChild(step.index, record.parentId);
  }
}

// Gives Root another id in its record, the index and its child block. Nothing happens if the id is
// the same already, Root has children, or the new id is in the index.
void CNodeStore::SetRootId(uint64_t rootId) {
  NodeRecord root;
  if (!host || !ReadRecord(kRootIndex, root) || root.id == rootId) return;
  CDirIndexNode*& tree = directoryIndex;
  CDirIndexNode* old = FindDirIndex(tree, root.id);
  // Only a "Root" that has no children yet can be re-keyed safely.
  std::vector<uint64_t> children;
  ReadChildIndices(kRootBlock, children);
  if (!children.empty() || FindDirIndex(tree, rootId)) return;
  if (old && old->recordIndex == kRootIndex) {
    // The old key stays in the tree as a placeholder with a chain of its
    // own: anything naming it as parent ends up under "Lost Folders".
    old->recordIndex = 0;
    old->placeholder = 1;
    // The old key gets a new chain, so the remembered end of the former one must go; otherwise
    // AppendChild would put children of the old id into Root's blocks.
    old->lastChildBlock = 0;
    FreshChildBlock(old);
  }
  auto* node = new CDirIndexNode;
  node->id = rootId;
  node->recordIndex = kRootIndex;
  node->childBlock = kRootBlock;
  InsertDirIndex(tree, node);
  root.id = rootId;
  WriteRecordAt(root, nullptr);
  uint8_t block[kBlockBytes];
  if (ReadBlock(kRootBlock, block)) {
    zr::put_le64(block, rootId);
    // Keeps the buffered copy equal to the file, as a later write-back would otherwise restore the
    // old owner id.
    if (bufferValid && bufferOffset == kRootBlock) std::memcpy(blockBuffer, block, kBlockBytes);
    WriteThrough(childrenFd, block, kBlockBytes, kRootBlock);
  }
}
