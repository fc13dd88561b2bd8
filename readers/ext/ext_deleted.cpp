// Deleted ext3/ext4 files from the journal's history, and the checks that
// keep stale copies of live entries out of the deleted views.
#include <algorithm>
#include <unordered_set>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/reader_table.h"
#include "readers/ext/ext_controller.h"
#include "readers/ext/ext_file_node.h"
#include "readers/ext/ext_journal.h"

CExtJournal* CExtController::History() {
  // UFS shares this controller and has no journal of this kind.
  if (VolumeKind != volume_kind::kExt || !geometryOk_) return nullptr;
  if (!journal_) {
    journal_ = std::make_unique<CExtJournal>();
    journal_->Build(*this);
  }
  return journal_->Usable() ? journal_.get() : nullptr;
}

bool CExtController::ReadMapBlock(uint8_t* buffer, uint64_t block, const CExtFileNode& node) {
  if (node.historic && journal_ && journal_->Usable()) {
    if (journal_->ReadBlockCopy(*this, block, node.historySequence, buffer)) return true;
    // Freed as metadata after the copy: what lies there now may be anything.
    if (journal_->RevokedAfter(block, node.historySequence)) return false;
  }
  return ReadBlocks(buffer, 1, block);
}

bool CExtController::HistoricInode(uint64_t inode, uint64_t dataStartSector, std::vector<uint8_t>& bytes,
                                   uint32_t& sequence) {
  uint64_t home = 0;
  if (dataStartSector == 0 || VolumeKind != volume_kind::kExt || !InodeByteOffset(inode, home) ||
      SourceSectorOf(home) == dataStartSector)
    return false;
  const uint64_t byte = ByteOfSourceSector(dataStartSector);
  CExtJournal* history = byte == UINT64_MAX ? nullptr : History();
  uint32_t position = 0;
  if (!history || !history->PositionOfByte(*this, byte, position) ||
      !history->ReadInodeCopy(*this, inode, position, bytes))
    return false;
  sequence = history->SequenceAt(position);
  return true;
}

bool CExtController::MapReused(CExtFileNode& node) {
  if (!node.BuildMappings()) return true;
  if (addressUnitSize == 0 || node.inode.size == 0) return false;
  // The blocks below the size: the mappings are sorted and do not overlap,
  // so these are at most the size's blocks, whatever the copy's map claims.
  const uint64_t needed = (node.inode.size - 1) / addressUnitSize + 1;
  for (const ExtMapping& m : node.mappings) {
    if (m.logical >= needed) break;
    if (m.unwritten) continue;
    for (uint64_t i = 0; i < std::min(m.count, needed - m.logical); ++i) {
      if (StopRequested()) return true;
      if (IsBlockUsed(m.physical + i)) return true;
    }
  }
  return false;
}

bool CExtController::NamedLiveHere(const std::vector<FoundEntry>& entries, const FoundEntry& entry) {
  // The live entries come first (AddEntries sorts them so).
  for (const FoundEntry& e : entries) {
    if (e.deleted) break;
    if (e.inode == entry.inode && e.name == entry.name) return true;
  }
  return false;
}

void CExtController::AddRecord(NodeRecord& record, const std::string& name, const NodeTimes* times) {
  wideName_.resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) wideName_[i] = static_cast<unsigned char>(name[i]);
  record.nameOffset = Store()->namesSize;
  record.nameLength = static_cast<uint16_t>(wideName_.size());
  Store()->AddEntry(record, wideName_, times);
}

void CExtController::TakeHistoricInode(CExtFileNode& node) {
  CExtJournal* history = History();
  const CExtJournal::InodeCopy* copy = history ? history->NewestMappedCopy(node.id) : nullptr;
  std::vector<uint8_t> bytes;
  if (!copy || !history->ReadInodeCopy(*this, node.id, copy->position, bytes)) return;
  ExtInode old;
  if (!DecodeInode(bytes, old) || !old.IsDirectory()) return;
  node.SetInode(bytes);
  node.historic = true;
  node.historySequence = copy->sequence;
}

bool CExtController::AddHistoricEntry(uint64_t directory, const FoundEntry& entry,
                                      std::vector<Pending>& subdirectories) {
  CExtJournal* history = History();
  const CExtJournal::InodeCopy* copy = history ? history->NewestMappedCopy(entry.inode, entry.sequence) : nullptr;
  std::vector<uint8_t> bytes;
  if (!copy || !history->ReadInodeCopy(*this, entry.inode, copy->position, bytes)) return false;
  CExtFileNode node(this);
  node.id = entry.inode;
  node.SetInode(bytes);
  node.historic = true;
  node.historySequence = copy->sequence;
  const ExtInode& inode = node.inode;
  if (!inode.HasKnownType() || inode.size > SizeInBytes()) return false;
  const bool folder = inode.IsDirectory();
  if (folder && seenDirectories_.count(entry.inode)) return true;
  uint64_t byte = 0;
  if (!history->InodeCopyByte(*this, entry.inode, copy->position, byte)) return false;
  NodeRecord record;
  record.id = entry.inode;
  record.parentId = directory;
  record.flags = folder ? NodeFlags::kFolder : 0;
  if (inode.Type() == kExtModeSymlink) record.flags |= NodeFlags::kSymlink;
  record.size = folder ? 0 : inode.size;
  const NodeTimes times = ExtInodeTimes(inode);
  record.creationTime = RecordSeconds(times.creation.seconds);
  record.modificationTime = RecordSeconds(times.modification.seconds);
  record.dataStartSector = SourceSectorOf(byte);
  // The size and map are the file's own from before its deletion; whether
  // its bytes are still there the node's condition tells (it finds the
  // same journal copy through the data start sector).
  Classify(record);
  AddRecord(record, entry.name, &times);
  if (folder) {
    seenDirectories_.insert(entry.inode);
    subdirectories.push_back({entry.inode, true});
  }
  return true;
}

void CExtController::AddJournalNames() {
  CExtJournal* history = History();
  if (!history || !Store()) return;
  // Newest copies first: a name is listed once, from its latest copy.
  std::vector<CExtJournal::FolderCopy> copies = history->FolderCopies();
  std::stable_sort(copies.begin(), copies.end(), [](const CExtJournal::FolderCopy& a, const CExtJournal::FolderCopy& b) {
    return static_cast<int32_t>(a.sequence - b.sequence) > 0;
  });
  std::vector<uint8_t> block(blockSize);
  std::vector<FoundEntry> entries;
  std::vector<Pending> subdirectories;
  std::vector<uint8_t> bytes;
  // A copy of a block of a deleted folder finds its owner only once that
  // folder has been walked through its own journal copy: rounds until no
  // copy finds an owner any more.
  std::vector<bool> done(copies.size(), false);
  for (int round = 0; round < 64 && !StopRequested(); ++round) {
    bool progress = false;
    for (size_t i = 0; i < copies.size() && !StopRequested(); ++i) {
      if (done[i]) continue;
      uint64_t parent = FindOwnerDirectory(copies[i].home);
      uint64_t self = 0;
      if (!history->ReadPosition(*this, copies[i].position, block.data()) || !HoldsDirectoryChain(block, self)) {
        done[i] = true;
        continue;
      }
      if (parent == 0 && self != 0 && seenDirectories_.count(self)) parent = self;
      if (parent == 0) continue;
      done[i] = true;
      progress = true;
      entries.clear();
      // A copy is no structure of the volume as it is: its breaks log no line.
      CollectBlockEntries(block, IsExtIndexNodeBlock(block), self != 0, entries);
      // Only names of inodes that are free now, or whose inode says the
      // file was deleted: the rest are live files, reached or not.
      std::erase_if(entries, [&](const FoundEntry& e) {
        ExtInode inode;
        if (!IsInodeUsed(e.inode)) return false;
        return ReadInodeBytes(e.inode, bytes) && DecodeInode(bytes, inode) && inode.linksCount != 0 &&
               inode.deletionTime == 0;
      });
      for (FoundEntry& e : entries) {
        e.deleted = true;
        e.sequence = copies[i].sequence;
      }
      subdirectories.clear();
      AddEntries(parent, false, entries, subdirectories);
      if (!subdirectories.empty()) WalkAll(subdirectories);
    }
    if (!progress) break;
  }
}
