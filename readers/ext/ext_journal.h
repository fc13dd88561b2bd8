// The ext3/ext4 journal read as history. Old transactions stay in the
// journal's blocks until the log comes round again, so every block of the
// journal area is looked at, not only those from the superblock's start on:
// the copies of inode-table blocks hold the maps of files the kernel has
// since deleted (it clears an ext4 inode's extents and an ext3 inode's
// block numbers when it frees them), and the copies of extent-tree,
// indirect and folder blocks the rest of those maps and their names.
//
// One sequential pass over the journal in large reads. A copy counts only
// when its transaction's commit block is in the journal and no block header
// of another transaction lies between its descriptor and itself (which
// would mean a later pass of the log overwrote it), and, on a journal with
// checksums, when it, its descriptor and its commit block match theirs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "readers/ext/ondisk/block_map.h"
#include "readers/ext/ondisk/journal.h"

class CExtController;

class CExtJournal {
 public:
  // A journal copy of an inode that still had its data map.
  struct InodeCopy {
    uint32_t sequence = 0;
    uint32_t position = 0;  // journal block holding the inode-table block copy
    uint32_t generation = 0;
    bool deleted = false;   // links 0 or a deletion time (an ext2-style delete keeps the map)
    bool maps = false;      // still says where its data is
  };
  // A journal copy of a block that holds together as a folder block.
  struct FolderCopy {
    uint64_t home = 0;
    uint32_t sequence = 0;
    uint32_t position = 0;
  };

  // Reads the journal once; later calls return at once. False (with one
  // log line when it is damage rather than absence) when the volume has no
  // internal journal that can be read.
  bool Build(CExtController& volume);
  bool Usable() const { return usable_; }

  // The newest committed copy of `inode` that still maps data, preferring
  // copies from before its deletion; null when the journal holds none.
  // With `named` (the transaction of a folder-block copy that names the
  // inode), only a copy of the file that had the inode then: the same
  // generation as the inode's copy nearest that transaction. An inode
  // number is handed to new files again and again; a name joined to
  // another file's map would be a phantom.
  const InodeCopy* NewestMappedCopy(uint64_t inode, uint32_t named = 0) const;
  // The inode's bytes in the copy at `position` (inodeSize of them); false
  // when the position holds no committed copy of the inode's table block.
  bool ReadInodeCopy(CExtController& volume, uint64_t inode, uint32_t position, std::vector<uint8_t>& out);
  // The volume byte where the inode lies inside the copy at `position`.
  bool InodeCopyByte(const CExtController& volume, uint64_t inode, uint32_t position, uint64_t& byte) const;
  // The journal block holding volume byte `byte`, when the byte lies in the
  // journal's blocks.
  bool PositionOfByte(const CExtController& volume, uint64_t byte, uint32_t& position) const;
  uint32_t SequenceAt(uint32_t position) const;
  // The newest committed copy of home block `home` written no later than
  // transaction `sequence`. False when the journal holds none.
  bool ReadBlockCopy(CExtController& volume, uint64_t home, uint32_t sequence, uint8_t* out);
  // Whether `home` was revoked (freed as metadata) after `sequence`.
  bool RevokedAfter(uint64_t home, uint32_t sequence) const;
  const std::vector<FolderCopy>& FolderCopies() const { return folders_; }
  bool ReadPosition(CExtController& volume, uint32_t position, uint8_t* out);
  // The journal's blocks on the volume: copies, never a folder's own blocks.
  const std::vector<ExtMapping>& Runs() const { return runs_; }

  // Counts for the process log and the tests.
  uint64_t transactions = 0;
  uint64_t inodeCopies = 0;
  uint64_t blockCopies = 0;
  uint64_t badChecksums = 0;  // copies, descriptors and commits that fail their checksum

 private:
  struct BlockCopy {
    uint32_t sequence;
    uint32_t position;
  };
  struct TableCopy {
    uint64_t home;
    uint32_t sequence;
  };
  bool VolumeBlockOf(uint32_t position, uint64_t& block) const;
  // Whether a copy matches its tag's checksum; counts it when not.
  bool CopySound(uint64_t home, uint32_t flags, uint32_t checksum, uint32_t sequence, std::span<const uint8_t> copy);
  void TakeData(CExtController& volume, uint64_t home, uint32_t sequence, uint32_t position, uint32_t flags,
                std::vector<uint8_t>& block);
  // The first inode an inode-table block holds, or 0 when it holds none.
  uint64_t FirstInodeOfTableBlock(const CExtController& volume, uint64_t home) const;

  bool built_ = false;
  bool usable_ = false;
  JournalSuperblock super_;
  std::vector<ExtMapping> runs_;  // the journal inode's map, by logical block
  std::vector<std::pair<uint64_t, uint64_t>> tables_;  // (first block, group) of every inode table, sorted
  std::unordered_map<uint32_t, bool> committed_;
  std::vector<std::pair<uint32_t, uint32_t>> headers_;  // (position, sequence), by position
  // Every committed copy of each inode, by sequence.
  std::unordered_map<uint64_t, std::vector<InodeCopy>> inodes_;
  std::unordered_map<uint32_t, TableCopy> tableCopies_;  // by position
  std::unordered_map<uint64_t, std::vector<BlockCopy>> copies_;  // by home block
  // Positions whose copy began with the journal's magic, stored as zeros
  // (the tag's escape flag): ReadPosition puts the magic back.
  std::unordered_set<uint32_t> escaped_;
  std::unordered_map<uint64_t, uint32_t> revoked_;  // home block -> newest revoking sequence
  std::vector<FolderCopy> folders_;
  // Inode copies not yet known to be committed: (inode, copy).
  std::vector<std::pair<uint64_t, InodeCopy>> pendingInodes_;
};
