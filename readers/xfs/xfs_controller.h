// XFS volume reader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/node_store.h"
#include "engine/partition.h"
#include "readers/xfs/ondisk/geometry.h"
#include "readers/xfs/ondisk/directory.h"
#include "readers/xfs/ondisk/extent.h"
#include "readers/xfs/ondisk/inode.h"
#include "readers/xfs/ondisk/inode_btree.h"
#include "readers/xfs/xfs_free_space.h"

class CXfsFileNode;
class MetadataCache;
class XfsPrefetch;
class XfsLogScanner;
struct XfsLoggedInode;
struct XfsSuperblock;

class CXfsController : public CPartition {
 public:
  // The id of "Lost Folders" (no inode can have it: the group headers fill
  // the first blocks of group 0).
  static constexpr uint64_t kLostFoldersId = 6;

  CXfsController();  // empty, for loading scan information
  // From the superblock (sector 0 of the volume, at least kXfsSuperblockBytes).
  CXfsController(CDiskController* owner, uint64_t volumeStart, std::span<const uint8_t> superblock);
  ~CXfsController() override;

  // Checks that the geometry can be used for address arithmetic.
  void LimitGroupCount();
  int Mount() override;
  uint32_t GetBlockSize() override { return blockSize; }
  void SavePartition(std::ostream& out) override;
  void LoadPartition(std::istream& in) override;

  int CheckBackupSuperblock();
  // Inode number -> sector relative to the volume start and the inode's byte
  // position within its block. False when the number lies outside the volume.
  bool InodeLocation(uint64_t ino, uint64_t& sector, uint32_t& positionInBlock) const;
  // File-system block number -> sector relative to the volume start;
  // false when the block lies outside the volume.
  bool BlockToSector(uint64_t fsb, uint64_t& sector) const;
  // Blocks of allocation group `group`: the last one ends with the volume's
  // block count (taken as a whole group when that is unknown); 0 past the
  // last group.
  uint64_t GroupBlocks(uint64_t group) const;
  // Reads and checks one inode. With listingOnly the node keeps no fork copy.
  std::unique_ptr<CXfsFileNode> ReadInode(uint64_t ino, bool listingOnly);
  // Lists one directory into the store; subdirectories found are appended
  // to `subdirectories` in order of discovery.
  void WalkDirectory(uint64_t directoryIno, std::vector<uint64_t>& subdirectories);
  // Reads `length` bytes of the volume at a byte offset relative to its start.
  bool ReadVolumeBytes(uint8_t* buffer, uint32_t length, uint64_t byteOffset);
  // The same for metadata (inodes, directory and B+tree blocks): served from
  // a small cache of large aligned reads, since a directory's inodes and
  // blocks lie close together. Where a sector of an area cannot be read,
  // only the requests touching it lose data: the unreadable sectors read as
  // zeros, and false means that none of the request could be read.
  bool ReadMetadata(uint8_t* buffer, uint32_t length, uint64_t byteOffset);

  XfsGeometry Geometry() const;

  // What is known of a deleted file's data: its inode's stale extents (the
  // blocks in use again are the node's to judge: CXfsFileNode::GetCondition)
  // and the size as well as it can be told.
  struct DeletedData {
    std::vector<XfsExtent> extents;  // in file order, all blocks mapped
    uint64_t size = 0;
    bool sizeExact = false;
    bool folder = false;             // the data is a folder's
    // The occupant's type was read (a logged core, an inode that reads as
    // it was), not guessed from a freed inode's map.
    bool typeKnown = false;
    uint64_t firstLsn = 0;  // log position of the occupant's first logged state (0: not from the log)
    int64_t modificationTime = 0;
    int64_t changeTime = 0;
    uint32_t modificationNanoseconds = 0;
    uint32_t changeNanoseconds = 0;
    NodeTimes Times() const { return {{changeTime, changeNanoseconds}, {modificationTime, modificationNanoseconds}}; }
  };
  // Reads the deleted file whose inode is `ino`: a freed inode's stale fork,
  // or an inode of a chunk freed whole (which still reads as it was). False
  // when nothing of a file is there.
  bool ReadDeletedInode(uint64_t ino, DeletedData& out);
  // While the Turbo Scan lists deleted entries: the deleted file it found
  // at inode `ino`, or null when the inode is live again (its names name
  // another file) or held nothing of a file. Null outside that listing.
  const DeletedData* ListedDeleted(uint64_t ino) const;
  // An earlier file the inode held, before the last one the log knows, that
  // a record of this size and modification time was listed from; null when
  // the record is of the inode's last file.
  const DeletedData* EarlierFileFor(uint64_t ino, uint64_t size, uint32_t modificationTime) const;
  // From `block`, at most `count` blocks: the length of the run whose blocks
  // another deleted file modified later than `modificationTime` maps too
  // (`taken` true: that file's bytes are there now), or of the run no such
  // file maps (`taken` false).
  uint64_t LaterFileRun(uint64_t block, uint64_t count, uint32_t modificationTime, bool& taken) const;
  // The deleted files whose maps the internal log holds: kept from the
  // Turbo Scan, or read from the log on first use (scan information loaded
  // from a file).
  void LoadLoggedFiles();
  // The runs of a deleted file's data: blocks in use by something else now
  // become zeros, never their new contents.
  const XfsFreeSpace& FreeSpace();

  uint64_t rootInode = 0;
  uint32_t AltShortForm = 0;
  uint32_t blockSize = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodeSize = 0;
  uint32_t groupCount = 0;
  uint32_t directoryBlockFactor = 0;
  uint8_t groupBlockLog = 0;
  uint8_t inodesPerBlockLog = 0;
  uint64_t dataBlocks = 0;  // superblock block count

  // Beyond the V4 layout: read from the superblock, never guessed.
  uint16_t versionNumber = 0;
  uint32_t features2 = 0;
  uint32_t incompat = 0;
  uint8_t directoryBlockLog = 0;

 protected:
  // The walk of the tree; the Turbo Scan adds what deletions left behind:
  // names in the free space of directory blocks and past the end of
  // short-form folders, and the stale extent records of freed inodes,
  // joined by inode number.
  ScanOutcome Walk(ScanMode mode) override;

 private:
  ScanOutcome WalkVolume();
  void BeginDeletedSearch();
  void EndDeletedSearch();
  // Reads and checks an inode: "IN", a listed type and, on V5, its own
  // number. `inode` stays valid until the next metadata read.
  bool ReadInodeCore(uint64_t ino, XfsInodeCore& core, zr::ByteSpan& inode, uint64_t& sector);
  // Copies the fields beyond the V4 layout from a parsed superblock.
  void TakeFeatures(const XfsSuperblock& sb);
  // `fileType` is the entry's file-type byte (0 when the volume has none).
  void AddChild(uint64_t directoryIno, uint64_t childIno, std::string_view name, uint8_t fileType,
                std::vector<uint64_t>& subdirectories);
  // A V5 directory block whose CRC32C does not match its bytes is one line
  // (`where`, the check, the stored and computed values, `consequence`);
  // past kMaxChecksumLines a scan only counts them. False when the block
  // carries no V5 directory magic (nothing to check).
  bool CheckDirectoryBlock(zr::ByteSpan block, const std::string& where, const char* consequence);
  // The same for a leaf or node folder's index blocks (leaf, node and free
  // index), which the listing does not read otherwise; `dataBytes` is the
  // size of its mapped data blocks, which bounds how much index is read.
  void CheckDirectoryIndex(CXfsFileNode& directory, uint64_t dataBytes);
  // Walks every directory below those pending, depth-first.
  void WalkTree(std::vector<uint64_t> pending);
  // Every allocated inode of the inode B+trees that the walk did not reach
  // goes to "Lost Folders", named by its number; a lost folder keeps the
  // names below it.
  void AddUnnamedInodes();
  // The ".." of a directory; 0 when it cannot be read.
  uint64_t ParentOfDirectory(uint64_t ino);
  // Keeps the inodes the superblock names for the volume's own use
  // (real-time bitmap and summary, quotas): allocated, named by no folder.
  void TakeInternalInodes(std::span<const uint8_t> superblock);
  bool Reached(uint64_t ino) const;

  // --- the Turbo Scan's search for deleted entries ---
  struct DeletedName {
    uint64_t parent = 0;
    uint64_t inode = 0;
    bool lowHalfOnly = false;
    uint8_t fileType = 0;
    std::string name;
    uint64_t lsn = 0;  // the log position it was read at (0: read from the disk)
  };
  // Free regions of one data block (or all of it, for a deleted folder).
  void CollectBlockNames(zr::ByteSpan block, size_t start, size_t end, uint64_t directoryIno, bool all);
  // Past the live part of a short-form folder.
  void CollectShortFormNames(zr::ByteSpan fork, uint64_t used, uint64_t directoryIno);
  // The chunk of the inode B+trees that holds `ino`, or null.
  const XfsInodeChunk* ChunkOf(uint64_t ino) const;
  // The deleted names' folders that are deleted too: their names, read from
  // their stale blocks or forks, join the list.
  void CollectDeletedFolderNames(uint64_t ino, const DeletedData& data);
  void AddDeletedEntries();
  bool FreedStaleInode(uint64_t ino, zr::ByteSpan inode, DeletedData& out);
  void EstimateSize(DeletedData& data);
  // --- the internal log as history (xfs_log_history.cpp) ---
  // Every record of the log area, read once from its start to its end.
  void ReadLog(XfsLogScanner& scanner);
  // A freed inode's logged states: the newest with a map (extent records,
  // or a B+tree root whose blocks are read as the disk or the log last held
  // them) gives the file's map, size and times, all exact.
  // `walked`: the walk's reached inodes and the inode B+trees are loaded
  // (else an inode counts as freed when its core is cleared or its block free).
  void TakeLoggedFiles(const XfsLogScanner& log, std::unordered_map<uint64_t, DeletedData>& deleted, bool walked);
  std::unordered_map<uint64_t, DeletedData> loggedFiles_;
  // Earlier files of an inode whose last file the log knows, oldest first:
  // kept with loggedFiles_ for copies after the scan.
  std::unordered_map<uint64_t, std::vector<DeletedData>> earlierFiles_;
  // The deleted files' mapped blocks with their modification times (maps
  // the log or an inode as it was gave), by first block: where two deleted
  // files map one block, the later one wrote it.
  struct BlockClaim {
    uint64_t start = 0;
    uint64_t end = 0;
    int32_t modificationTime = 0;
  };
  std::vector<BlockClaim> claims_;
  uint64_t longestClaim_ = 0;
  void TakeClaims(const std::unordered_map<uint64_t, DeletedData>& deleted);
  // Of one inode's states of one file, oldest first: the newest map that
  // holds the file's size (`map`) and the last state that still fits it.
  bool FittingMap(const std::vector<const XfsLoggedInode*>& states, const XfsLogScanner& log,
                  const std::multimap<uint64_t, size_t>& buffersAt, std::vector<XfsExtent>& map,
                  const XfsLoggedInode*& last);
  bool loggedFilesRead_ = false;
  bool FreedOnDisk(uint64_t ino);
  bool LoggedMap(const XfsLoggedInode& item, const XfsLogScanner& log, const std::multimap<uint64_t, size_t>& buffersAt,
                 std::vector<XfsExtent>& out);
  bool LoggedMapBlock(uint64_t fsb, uint64_t ino, uint64_t lsn, const XfsLogScanner& log,
                      const std::multimap<uint64_t, size_t>& buffersAt, std::vector<uint8_t>& out);
  // Sizes for stale maps from logged cores of the same inode whose size
  // ends inside the map's last block.
  void TakeLoggedSizes(const XfsLogScanner& log, std::unordered_map<uint64_t, DeletedData>& deleted);
  // Names of deleted inodes from logged folder blocks and short-form forks.
  void TakeLoggedNames(const XfsLogScanner& log, std::unordered_map<uint64_t, DeletedData>& deleted);
  // The inode's core as the disk holds it (V5: only when it names itself).
  bool DiskCore(uint64_t ino, XfsInodeCore& core);
  // Drops the extents that are empty, start outside the volume or run past
  // their group's end.
  void CheckDeletedMap(DeletedData& data);
  // Not reached by the walk and free in the inode B+trees (or outside them).
  bool FreedNow(uint64_t ino) const;
  static uint64_t LiveNameKey(uint64_t parent, uint64_t ino, std::string_view name);
  // The walk's entries (folder, inode, name), hashed: a stale copy of a live
  // entry is not a deleted name.
  std::unordered_set<uint64_t> liveNames_;
  // Inode chunks freed whole (no longer in the inode B+trees) found by their
  // position in free space: their inodes' data joins `deleted`.
  void FindFreedChunks(std::unordered_map<uint64_t, DeletedData>& deleted);
  // Sizes from the formats' own structure: a file whose first bytes carry a
  // known signature is measured by that format's size finder; a length that
  // ends inside its last mapped block is exact.
  void TakeCarvedSizes(std::unordered_map<uint64_t, DeletedData>& deleted);

  bool turbo_ = false;
  // The deleted files of the listing under way (AddDeletedEntries), for
  // ListedDeleted.
  const std::unordered_map<uint64_t, DeletedData>* listing_ = nullptr;
  // What a freed inode's stale fork held where the log says a later file of
  // another type took the inode: a removed folder's map, whose blocks name
  // what was below it.
  std::unordered_map<uint64_t, DeletedData> earlierFolders_;
  uint64_t deletedFolderBytes_ = 0;  // deleted folders' blocks searched so far
  std::vector<DeletedName> deletedNames_;
  // Inode chunks of the B+trees: (first inode number, chunk), sorted.
  std::vector<std::pair<uint64_t, XfsInodeChunk>> chunks_;
  bool chunksLoaded_ = false;
  void LoadChunks();
  XfsFreeSpace freeSpace_;

  // Directories already walked or queued: a directory reached a second time
  // (a damaged entry naming an ancestor, or any other directory) is skipped.
  std::unordered_set<uint64_t> seenDirectories_;
  // Every inode some entry named: sorted after the walk; those named while
  // lost folders are walked go to reachedLate_.
  std::vector<uint64_t> reached_;
  std::unordered_set<uint64_t> reachedLate_;
  bool reachedSorted_ = false;
  mutable size_t reachedCursor_ = 0;
  std::vector<uint64_t> internalInodes_;
  // Set when the root inode's V5 self-number is damaged (the root is used
  // all the same).
  bool acceptRootNumber_ = false;
  uint64_t checksumFailures_ = 0;  // directory blocks of this scan failing their CRC32C check
  bool inodeDamaged_ = false;  // the last ReadInodeCore failed on damage, not on a type that is not listed
  bool inodeParsed_ = false;   // the last ReadInodeCore decoded a core that names its inode
  // Inodes whose type was damaged to one that is not listed while their
  // folder entry names a listed one: read as the entry says.
  std::unordered_map<uint64_t, uint16_t> typeFromEntry_;

  // Recently read metadata areas: a directory's inodes (allocated together)
  // cost one read per area instead of one per inode.
  MetadataCache& Metadata();
  std::unique_ptr<MetadataCache> metadata_;
  std::vector<uint8_t> inodeCopy_;  // an inode read outside the cache
  std::u16string wideName_;
  std::vector<XfsExtent> directoryExtents_;
  // Reused by each directory's walk.
  std::vector<uint8_t> directoryBlock_;
  std::vector<XfsDirectoryEntry> directoryEntries_;

  // Read-ahead while a scan runs; it keeps its distance to the metadata
  // bytes the cache has read from the disk.
  std::unique_ptr<XfsPrefetch> prefetch_;
};
