// HFS+/HFSX volume reader. It works from the catalog B-tree: the normal scan
// follows the chain of leaf nodes, the Turbo Scan reads every node of the
// catalog file, and both the deep and the Turbo Scan search the journal for
// older copies of catalog leaves, which bring back deleted files and earlier
// sizes. File data come from the data fork's extents, completed from the
// extents-overflow B-tree.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/node_store.h"
#include "engine/partition.h"
#include "readers/hfs/ondisk/btree.h"

class CHFSController;

// Where the volume's journal lies, from its journal info block; alive only
// for one search.
class CHFSJournal {
 public:
  explicit CHFSJournal(CHFSController* volume) : volume(volume) {}
  // Reads the journal info block; false when the volume has no usable journal.
  bool Locate();

  CHFSController* volume;
  uint64_t offset = 0;  // bytes from the volume start
  uint64_t size = 0;    // bytes
};

class CHFSController : public CPartition {
 public:
  explicit CHFSController(uint32_t kind = volume_kind::kHfs);
  // From the volume header found at byte 1024 of the volume (big-endian).
  CHFSController(CDiskController* owner, uint64_t volumeStart, std::span<const uint8_t> header);
  ~CHFSController() override;

  int Mount() override;
  uint32_t GetBlockSize() override { return blockSize; }
  void SavePartition(std::ostream& out) override;
  void LoadPartition(std::istream& in) override;
  uint32_t GetUnitBitmapBytes() override;
  uint32_t GetUnitCount() override { return totalBlocks; }

  // The header record of the B-tree whose header node lies at `byte`;
  // empty when it was read, else why not.
  std::string ReadBTreeHeader(uint64_t byte, zr::HfsBTreeHeader& header);
  // Byte offset from the volume start of node `node` of a tree stored in
  // `extents`; false when the node lies outside the extents or the volume.
  bool NodeToByte(uint64_t node, const std::vector<zr::HfsExtent>& extents, uint32_t nodeSize,
                  uint64_t& byte) const;
  // Lists the folder and file records of a catalog leaf read at `nodeByte`
  // (a copy in the journal or a node the tree no longer uses: damage there
  // is not the volume's, and is not logged). Records of ids not yet listed
  // are added with `flags` (plus the folder bit); without kLive, a record
  // of a listed file in the same folder with a larger size raises the
  // listed size (an earlier version of the file).
  void ParseCatalogLeaf(std::span<const uint8_t> node, uint64_t nodeByte, uint16_t flags, uint64_t& records);
  // Extent records of the extents-overflow tree for a fork, from block
  // `firstBlock` on, until `totalBlocks` are covered or no record follows.
  // When they fall short, one line says how far they reach and why, unless
  // `quiet` (the data check of a deleted file, whose records may be gone).
  void FindOverflowExtents(uint32_t fileId, uint8_t forkType, uint64_t firstBlock, uint64_t totalBlocks,
                           std::vector<zr::HfsExtent>& out, bool quiet = false);
  // Older catalog leaves in the journal, then the allocation file as the
  // volume's block bitmap.
  void SearchJournal();
  // The extents of the data fork as volume bytes; false when an extent lies
  // outside the volume.
  bool ExtentBytes(const zr::HfsExtent& extent, uint64_t& byte, uint64_t& length) const;
  // The file record "iNode<inode>" that holds a hard link's data, through
  // the location the scan noted for it; false when it is not known.
  bool FindLinkTarget(uint32_t inode, zr::HfsCatalogEntry& target);
  bool IsBlockUsed(uint64_t block) { return IsUnitUsed(static_cast<uint32_t>(block), uint32_t(block >> 32), 0) != 0; }

  std::vector<zr::HfsExtent> catalogExtents;
  std::vector<zr::HfsExtent> overflowExtents;
  std::vector<zr::HfsExtent> attributesExtents;
  std::array<uint8_t, 512> volumeHeader{};
  CHFSJournal* journal = nullptr;
  uint32_t overflowNodeSize = 0;
  uint32_t overflowRoot = 0;
  uint32_t catalogNodeSize = 0;
  uint32_t catalogRoot = 0;
  uint32_t catalogLeafRecords = 0;
  uint32_t catalogFirstLeaf = 0;
  uint32_t catalogLastLeaf = 0;
  uint32_t attributesNodeSize = 0;
  uint32_t attributesRoot = 0;
  uint32_t sectorUnit = 512;
  // Hard-link inode number -> byte offset of the catalog leaf holding its
  // "iNode" file record; kept with the scan information.
  std::unordered_map<uint32_t, uint64_t> idLocations;

  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;

 protected:
  // Normal: the chain of catalog leaves. Deep: the chain, then the journal
  // searched for earlier copies of catalog nodes. Turbo: every node of the
  // catalog file, then the journal.
  ScanOutcome Walk(ScanMode mode) override;

 private:
  // The Turbo Scan's reading of the catalog; false when the catalog's node
  // size cannot be found, so nothing could be read.
  bool TurboSearch();
  // Every catalog node the leaf chain did not reach: first those the tree's
  // map has in use (leaves the chain lost: live), then, unless
  // `inUseOnly`, the others (stale leaves of earlier trees: deleted). With
  // `headerless` there is no map and every leaf counts as live.
  void ReadOtherNodes(std::unordered_set<uint64_t>& visited, bool headerless, bool inUseOnly);
  // The catalog's node map: the map record of its header node and the map
  // nodes chained after it. Empty when it cannot be read (logged).
  void LoadCatalogMap();
  // Whether the map has catalog node `node` in use; `known` false when the
  // map does not reach it.
  bool CatalogNodeInUse(uint64_t node, bool& known) const;
  // The last key read, for the order check of the next one.
  struct CatalogKey {
    bool known = false;
    uint32_t parentId = 0;
    std::u16string name;
    uint64_t node = 0;
  };
  // Where a live record or thread record names an id: the thread of a
  // file or folder repeats its parent and name.
  struct NamedAt {
    uint32_t parentId = 0;
    std::u16string name;
    uint64_t node = 0;
    uint32_t record = 0;
    bool told = false;  // its key had a line of its own (order, NUL)
  };
  // One line for each id whose record and thread record disagree on its
  // parent or name (one of the two keys is damaged).
  void CheckThreads();
  // The records of a node of the live tree, listed with `flags`; every
  // offset and record refused is logged with the node and record number.
  // Each key must sort after the one before it (`previous`: in the node,
  // or the last of the leaf before it on the chain), where the order is
  // certain; a key that does not, and a name holding a NUL, are one line
  // each, and the record is still listed.
  void TakeLeafRecords(std::span<const uint8_t> node, uint64_t nodeNumber, uint64_t nodeByte, uint16_t flags,
                       uint64_t& records, CatalogKey& previous);
  struct Listed {
    uint64_t index = 0;
    uint64_t parentId = 0;
    uint64_t size = 0;
  };
  void TakeHeader();
  // Why the volume header's block size and count do not fit the volume (its
  // size and the source it lies on); empty when they do.
  std::string GeometryProblem() const;
  // Why the fork at `offset` of the volume header does not fit the volume
  // (its block count, size or an extent); empty when it does.
  std::string ForkProblem(size_t offset) const;
  // Empty when the tree's header node was read, else why not.
  std::string OpenTree(const zr::HfsFork& fork, uint32_t fileId, std::vector<zr::HfsExtent>& extents,
                       zr::HfsBTreeHeader& header);
  // catalogNodes_ from the catalog's extents and node size.
  void CountCatalogNodes();
  enum class NodeRead : uint8_t { kRead, kOutside, kUnreadable };
  NodeRead ReadCatalogNode(uint64_t node, std::vector<uint8_t>& buffer, uint64_t& byte);
  // The leaf chain from the first leaf; the nodes it reached go into
  // `visited`. A chain that breaks (loop, a node outside the catalog or
  // unreadable or not a leaf, an end before the header's last leaf) is
  // logged and sets chainDamaged_.
  void WalkLeafChain(std::unordered_set<uint64_t>& visited);
  void AddRecord(const zr::HfsCatalogEntry& entry, uint64_t nodeByte, uint16_t flags);
  // Once per scan, before the first deleted entry is classified: its data
  // check needs the bitmap.
  void LoadAllocationFile();
  // The catalog's node size from its nodes, when its header node is lost.
  bool GuessCatalogNodeSize();
  // Gives the hard links listed by a scan the size of the file they share.
  void ResolveLinks();

  // Why folder `id` cannot be filed under `parent` (it would close a loop
  // of folders, or lie too deep); empty when it can.
  std::string FolderPlacementProblem(uint32_t id, uint32_t parent) const;
  std::unordered_map<uint64_t, Listed> listed_;
  // Live folder and file records, and thread records, by id (first seen).
  std::unordered_map<uint32_t, NamedAt> recordNames_, threadNames_;
  // Each folder listed by this scan -> the folder it was filed under.
  std::unordered_map<uint32_t, uint32_t> folderParents_;
  uint32_t privateFolderId_ = 0;
  struct PendingLink {
    NodeRecord record;
    uint32_t inode;
    NodeTimes times;
  };
  std::vector<PendingLink> links_;
  // Bytes of the catalog's node map, the first node the high bit of byte 0.
  std::vector<uint8_t> catalogMap_;
  // Nodes the catalog file holds (its extents, within the volume).
  uint64_t catalogNodes_ = 0;
  uint32_t catalogDepth_ = 0;
  // How the catalog orders names, from the volume's signature and the
  // catalog header (not kept with the scan information: HFSX volumes
  // loaded from it compare parent ids only).
  zr::HfsNameOrder nameOrder_ = zr::HfsNameOrder::kUnknown;
  bool chainDamaged_ = false;
  bool allocationTried_ = false;
  bool mounted_ = false;
  bool mountFailed_ = false;  // the last Mount failed (logged); cleared when a scan ends
};
