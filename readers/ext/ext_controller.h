// ext2/3/4 volume reader. The directory walk (with the recovery of deleted
// entries from the slack of directory records), the entry checks through
// inodes and the reading of file data are meant to be shared with readers
// of related layouts (UFS): they reach the volume's geometry only through
// the virtual hooks below.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/node_store.h"
#include "engine/partition.h"
#include "readers/ext/ondisk/block_map.h"
#include "readers/ext/ondisk/checksum.h"
#include "readers/ext/ondisk/directory.h"
#include "readers/ext/ondisk/group_descriptor.h"
#include "readers/ext/ondisk/inode.h"

// An inode's times as the store keeps them (change time in the creation slot).
inline NodeTimes ExtInodeTimes(const ExtInode& inode) {
  return {{inode.change.seconds, inode.change.nanoseconds}, {inode.modification.seconds, inode.modification.nanoseconds}};
}

class CExtFileNode;
class CExtJournal;
struct NodeRecord;

class CExtController : public CPartition {
 public:
  explicit CExtController(uint32_t kind = volume_kind::kExt);
  // From the superblock found at byte 1024 of the volume.
  CExtController(CDiskController* owner, uint64_t volumeStart, std::span<const uint8_t> superblock);
  ~CExtController() override;
  // A superblock copy inside a volume already listed (a journal's copy of
  // the first block, a backup) is that volume, not another one inside it.
  CPartition* FindDuplicate(CPartition* head) override;
  // Per group: whether the Turbo Scan may leave it out, the file system
  // marking it as never used in a way that can be trusted (empty: none).
  std::vector<bool> NeverUsedGroups() const;

  uint32_t GetBlockSize() override { return blockSize; }
  void SavePartition(std::ostream& out) override;
  void LoadPartition(std::istream& in) override;
  uint32_t GetUnitCount() override;
  uint32_t GetUnitBitmapBytes() override;
  // Selector 0: block in use; anything else: inode in use. Bitmaps are read
  // group by group when asked for, never all at once.
  int IsUnitUsed(uint32_t unitLow, uint32_t unitHigh, int selector) override;

  // --- the hooks of the layout ---
  // Reads the superblock and the group descriptors and checks that the
  // geometry can be used for address arithmetic. False: nothing can be read.
  virtual bool LoadSuperblock();
  // Byte offset of an inode from the volume start; false when the number or
  // its group's inode table lies outside the volume.
  virtual bool InodeByteOffset(uint64_t inode, uint64_t& byte) const;
  // A node built from the inode, or null when it cannot be read.
  virtual std::unique_ptr<CExtFileNode> ReadInode(uint64_t inode);
  // The first block after a group's inode table, and the blocks per group.
  virtual uint64_t GroupDataStart(uint64_t group) const;
  virtual uint64_t GroupSpan() const { return blocksPerGroup; }
  // The fields of an inode this reader uses, in the layout of the volume.
  virtual bool DecodeInode(std::span<const uint8_t> bytes, ExtInode& out) const;
  // The entries of one directory block (see ParseExtDirectoryBlock).
  virtual void ParseDirectoryBlock(std::span<const uint8_t> block, bool skipFirstSlack,
                                   std::vector<ExtDirectoryEntry>& out, ExtDirectoryBreak* broken) const;
  // Whether a block's whole chain of records holds together as a directory
  // block; `self` is the inode its "." entry names, or 0.
  virtual bool HoldsDirectoryChain(std::span<const uint8_t> block, uint64_t& self) const;
  // Ranges of blocks [first, end) that never hold directory data (inode
  // tables), sorted, for TurboScan.
  virtual void MetadataRanges(std::vector<std::pair<uint64_t, uint64_t>>& out) const;
  virtual bool IsBlockUsed(uint64_t block);
  // The folders in use as the volume's own counts say (the group
  // descriptors' on ext), or 0 when it keeps none: a walk that reached
  // fewer has missed some.
  virtual uint64_t FoldersInUse() const;
  // The ordinary inodes in use as the group descriptors count them (each
  // group's inodes less its free ones, past the reserved ones), or 0 when
  // the volume keeps no such count: a walk that named fewer missed some.
  virtual uint64_t InodesInUse() const;
  // Whether an inode in use is one no folder names: one the superblock
  // points at (the journal, quota and orphan files) or one holding an
  // extended attribute's value.
  bool IsUnnamedByDesign(uint64_t inode, const ExtInode& fields) const;
  // The distinct ordinary inodes of the live entries the walk listed.
  uint64_t LiveInodesReached();
  virtual bool IsInodeUsed(uint64_t inode);

  // --- shared ---
  // Damage the reader cannot read past: one error line (what, where, which
  // check, the value). During a walk at most kMaxLinesPerKind lines of one
  // kind are shown; the walk ends with one line counting the rest. A walk
  // that met damage lists the inodes in use that no entry reached.
  enum class Damage : uint8_t { Geometry, Descriptor, Inode, Folder, FolderBlock, Entry, Map, kinds };
  static constexpr uint64_t kMaxLinesPerKind = 100;
  void LogDamage(Damage kind, const std::string& what, const std::string& description);
  // Why an inode cannot be read: where its table lies, or that it lies outside.
  std::string InodeProblem(uint64_t inode) const;
  // The inode's bytes (inodeSize of them) through a small cache of large
  // reads: a directory's inodes lie close together. False when it cannot be
  // located or read.
  bool ReadInodeBytes(uint64_t inode, std::vector<uint8_t>& out);
  // Reads `count` address units (blocks on ext, fragments on UFS) from
  // unit `firstBlock`; false when the range leaves the volume or the read fails.
  bool ReadBlocks(uint8_t* buffer, uint32_t count, uint64_t firstBlock);
  // ReadBytes, false when a sector of the range could not be read.
  bool ReadFully(uint8_t* buffer, uint32_t length, uint64_t byte);
  // Bytes an extended-attribute block counts for in an inode's sector count:
  // one block, or one cluster on a volume of clusters.
  uint64_t AttributeBlockBytes() const;
  // The walked directory whose blocks hold `block`, or 0.
  uint64_t FindOwnerDirectory(uint64_t block) const;

  // --- the journal as history (ext_deleted.cpp) ---
  // The journal read once, or null when the volume has none that can be read.
  CExtJournal* History();
  // A block of a file's map (extent-tree or indirect block): for a file read
  // from a journal copy, the block as it was at that copy's transaction.
  bool ReadMapBlock(uint8_t* buffer, uint64_t block, const CExtFileNode& node);
  // The inode bytes of a deleted file listed from a journal copy: its data
  // start sector names the copy's sector rather than the inode's home.
  bool HistoricInode(uint64_t inode, uint64_t dataStartSector, std::vector<uint8_t>& bytes, uint32_t& sequence);
  // Whether any block a deleted file's map names is in use again.
  bool MapReused(CExtFileNode& node);

  uint32_t groupCount = 0;
  uint64_t superblockSector = 0;
  // Bytes from the volume's start to the superblock the volume was found
  // through: 1,024, or the start of a later group for a backup copy. A volume
  // found through a copy reads its geometry and descriptors there when the
  // primary superblock is gone.
  uint64_t superblockOffset = 1024;
  // The file-system UUID of the superblock the volume was found through
  // (zeros when it carries none): what tells a copy from another volume.
  uint8_t volumeUuid[16] = {};
  uint32_t blockSize = 0;
  // Bytes per block number: the block size on ext, the fragment size on UFS.
  // Block numbers, blocksCount, mappings and reads all count these units.
  uint32_t addressUnitSize = 0;
  uint32_t inodesCount = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodesPerGroup = 0;
  uint64_t blocksCount = 0;
  uint16_t inodeSize = 0;
  uint32_t firstDataBlock = 0;
  uint32_t firstInode = 11;
  uint32_t incompat = 0;
  uint32_t roCompat = 0;
  uint32_t descriptorSize = 32;
  std::array<uint8_t, 1024> superblockCopy{};
  std::vector<uint8_t> descriptorTable;

 protected:
  // Normal: the walk from the root. Deep: the walk listing what deletions
  // left in the folders. Turbo: the walk, then every other block of the
  // volume searched for folder blocks of deleted folders.
  ScanOutcome Walk(ScanMode mode) override;
  // Takes the geometry from a superblock copy; false when it is unusable.
  // `why`, when given, names the check and the value that refused it.
  bool TakeGeometry(std::span<const uint8_t> superblock, std::string* why = nullptr);
  // Sets superblockOffset and superblockSector from the copy's own group number.
  void PlaceSuperblock(std::span<const uint8_t> superblock);
  bool Descriptor(uint64_t group, ExtGroupDescriptor& out) const;
  bool geometryOk_ = false;

 private:
  struct Pending {
    uint64_t inode;
    bool deleted;  // reached through a deleted entry: nothing below it is live
  };
  struct FoundEntry {
    uint32_t inode;
    bool deleted;
    std::string name;
    bool afterBreak = false;  // past a break in its block's chain: live or deleted, its inode tells
    uint32_t sequence = 0;  // the journal transaction of the folder-block copy it came from
  };
  void WalkDirectory(const Pending& directory, std::vector<Pending>& subdirectories);
  void WalkTree(std::vector<Pending> pending);
  // After a walk that met damage: the inodes in use (as far as the bitmaps
  // and the inodes tell) that no walked entry reached, under "Lost Folders"
  // as "#<inode>", a folder under the folder its ".." names when that was
  // listed. Folders are walked.
  // `hint`: the walk met no damage, but reached fewer folders (or inodes)
  // than the volume counts; what it finds then is the damage, said in one
  // line.
  enum class Hint : uint8_t { None, Folders, Inodes };
  void ListUnreachedInodes(Hint hint = Hint::None);
  // The inode a folder's ".." names, or 0.
  uint64_t ParentOfFolder(uint64_t inode);
  // Checks the group descriptors against the volume; a bad one is one line.
  void CheckDescriptors();
  // The checksum of group g's descriptor, computed and stored; false when the
  // volume keeps none.
  bool DescriptorSum(uint64_t g, ExtChecksum& sum) const;
  void AddLostRecord(uint64_t inode, uint64_t parent, const ExtInode& fields, std::vector<Pending>& subdirectories);
  // metadata_csum volumes, during the walk of the live tree: the checksums
  // of an inode and of its extent tree's blocks (once per inode), and of a
  // folder's blocks. A mismatch is one line; the structure is used as read.
  void CheckInodeChecksums(uint64_t inode, std::span<const uint8_t> bytes);
  void CheckFolderBlockChecksum(uint64_t directory, std::span<const uint8_t> inodeBytes, std::span<const uint8_t> block,
                                bool index, uint64_t logical, uint64_t physical);
  bool metadataChecksums_ = false;
  uint32_t checksumSeed_ = 0;
  // One bit per inode number checked (numbers are at most inodesCount): a
  // set of every live inode would cost tens of bytes each on a large volume.
  std::vector<uint64_t> checksummedInodes_;
  // Lines of each damage kind logged in this walk.
  std::array<uint64_t, size_t(Damage::kinds)> damageLines_{};
  bool inWalk_ = false;
  bool walkDamaged_ = false;
  uint64_t liveFolders_ = 0;  // live folders the walk listed, the root among them
  // Inodes the walk listed (files and folders alike), for ListUnreachedInodes.
  std::vector<uint32_t> reached_;
  // Inodes of the live entries the walk listed, hard links more than once.
  std::vector<uint32_t> liveReached_;
  // Lists the entries of one directory (or, with deletedOnly, only its
  // deleted entries and folders) after checking them through their inodes.
  void AddEntries(uint64_t directory, bool directoryDeleted, std::vector<FoundEntry>& entries,
                  std::vector<Pending>& subdirectories);
  // `firstBlock`: the folder's first block, whose first two records are its
  // links to itself and its parent (not listed); "." and ".." anywhere else
  // are entries like any other. `directory` and `where` (block numbers) name
  // a broken chain in its line; directory 0: carved, no line.
  void CollectBlockEntries(std::span<const uint8_t> block, bool skipFirstSlack, bool firstBlock,
                           std::vector<FoundEntry>& out, uint64_t directory = 0, uint64_t logical = 0,
                           uint64_t physical = 0);
  // The walk from the root; the scan skeleton links the orphans.
  ScanOutcome Scan(bool deletedOnly);
  ScanOutcome TurboSearch();
  // Entries of a block that holds together as a directory block, all taken
  // as deleted; `parent` is the directory its "." entry names, or 0.
  bool CarveBlock(std::span<const uint8_t> block, std::vector<FoundEntry>& entries, uint64_t& parent);
  uint64_t LostFoldersId() const;
  // ext_deleted.cpp: a deleted entry listed from the journal's newest copy
  // of its inode that still maps data; false when the journal holds none.
  bool AddHistoricEntry(uint64_t directory, const FoundEntry& entry, std::vector<Pending>& subdirectories);
  // A deleted folder whose inode lost its map walks through the journal copy.
  void TakeHistoricInode(CExtFileNode& node);
  // Whether a live entry of the same folder names this inode under this name.
  static bool NamedLiveHere(const std::vector<FoundEntry>& entries, const FoundEntry& entry);
  void AddRecord(NodeRecord& record, const std::string& name, const NodeTimes* times = nullptr);
  // Names from the journal's copies of folder blocks: entries of inodes that
  // are free now, under the folder that owns (or owned) the block.
  void AddJournalNames();
  // Walks the folders in `pending` and all below them (WalkTree), then
  // sorts the blocks the walked folders own.
  void WalkAll(std::vector<Pending> pending);
  const uint8_t* BitmapOf(uint64_t group, bool inodes);

  bool deletedOnly_ = false;
  // Turbo and deep scans: deleted entries are looked up in the journal, and
  // entries found outside the walk are checked against what it reached.
  bool useHistory_ = false;
  std::unordered_set<uint32_t> reachedLive_;
  // (folder, inode, name) of the deleted entries listed: a name found in
  // several copies of a block is listed once.
  std::unordered_set<std::string> listedDeleted_;
  std::unique_ptr<CExtJournal> journal_;
  std::unordered_set<uint64_t> seenDirectories_;
  // Walked directories and the volume blocks they occupy, for TurboScan:
  // (first block, block count, directory), sorted by first block.
  struct OwnedRange {
    uint64_t first;
    uint64_t count;
    uint64_t directory;
  };
  std::vector<OwnedRange> ownedRanges_;
  bool ownedSorted_ = true;
  // Cache lines of the inode tables.
  struct CacheLine {
    uint64_t offset = ~uint64_t(0);
    std::vector<uint8_t> bytes;
    bool ok = false;
  };
  std::vector<CacheLine> inodeCache_;
  size_t nextLine_ = 0;
  // Bitmaps read so far: group -> one block (cleared when it grows large).
  std::unordered_map<uint64_t, std::vector<uint8_t>> blockBitmaps_;
  std::unordered_map<uint64_t, std::vector<uint8_t>> inodeBitmaps_;
  std::vector<uint8_t> inodeScratch_;
  std::vector<uint8_t> blockScratch_;
  std::u16string wideName_;
};
