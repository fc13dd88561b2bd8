#include "readers/hfs/hfs_controller.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "engine/progress.h"
#include "engine/reader_table.h"
#include "engine/save_names.h"
#include "engine/stream_io.h"
#include "readers/hfs/hfs_file_node.h"

using zr::HfsBTreeHeader;
using zr::HfsCatalogEntry;
using zr::HfsExtent;
using zr::HfsFork;

namespace {

constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
constexpr uint32_t kAttributesFileId = 8;
// Descents deeper than this are loops: real trees have a handful of levels.
constexpr int kMaxTreeDepth = 16;
// Extent lists longer than this are damage (a fork of millions of pieces).
constexpr size_t kMaxExtents = 1u << 20;
// B-tree files (catalog, extents, attributes) in more pieces than this are damage.
constexpr size_t kMaxTreeExtents = 4096;
// Scan information lists no more extents or ids than this.
constexpr uint64_t kMaxSavedEntries = 1u << 24;
// Folders nested deeper than this are a chain of damaged records: no real
// tree is, and the check of each folder's place walks no further up.
constexpr uint32_t kMaxFolderDepth = 512;

// HFS+ ('H+') always folds case; HFSX ('HX') says in its catalog header.
zr::HfsNameOrder NameOrder(const std::array<uint8_t, 512>& volumeHeader, uint8_t keyCompareType) {
  const uint16_t signature = zr::be16(volumeHeader.data());
  if (signature == 0x482B) return zr::HfsNameOrder::kFolded;
  if (signature != 0x4858) return zr::HfsNameOrder::kUnknown;
  return keyCompareType == zr::kHfsBinaryCompare ? zr::HfsNameOrder::kBinary
         : keyCompareType == 0xCF                ? zr::HfsNameOrder::kFolded
                                                 : zr::HfsNameOrder::kUnknown;
}

}  // namespace

bool CHFSJournal::Locate() {
  const uint32_t infoBlock = zr::be32(volume->volumeHeader.data() + 12);
  // Attribute bit 13: the volume keeps a journal. Without it a journal info
  // block is a leftover, and having none is no damage.
  const bool journaled = (zr::be32(volume->volumeHeader.data() + 4) & (1u << 13)) != 0;
  if (infoBlock == 0 || volume->blockSize == 0) return false;
  auto refuse = [&](const std::string& why) {
    if (journaled) volume->Log("Journal info block " + why + "; the journal is not searched", "HFS+ journal info block", kLogError);
    return false;
  };
  if (infoBlock >= volume->totalBlocks)
    return refuse("at block " + std::to_string(infoBlock) + " lies past the volume's " +
                  std::to_string(volume->totalBlocks) + " blocks");
  std::vector<uint8_t> sector(512);
  if (volume->ReadBytes(sector.data(), 512, uint64_t(infoBlock) * volume->blockSize) != 0)
    return refuse("at block " + std::to_string(infoBlock) + " cannot be read");
  zr::HfsJournalInfo info;
  if (!zr::ParseHfsJournalInfo(sector, info)) return refuse("at block " + std::to_string(infoBlock) + " gives a size of 0");
  const uint64_t volumeBytes = volume->SizeInBytes();
  if (info.offset >= volumeBytes || info.size > volumeBytes - info.offset) {
    volume->Log("Journal outside the volume (offset " + std::to_string(info.offset) + ", size " +
                    std::to_string(info.size) + ", volume " + std::to_string(volumeBytes) + " bytes); not searched",
                "HFS+ journal info block", kLogError);
    return false;
  }
  offset = info.offset;
  size = info.size;
  return true;
}

CHFSController::CHFSController(uint32_t kind) : CPartition(kind) {}

CHFSController::CHFSController(CDiskController* owner_, uint64_t start, std::span<const uint8_t> header)
    : CPartition(owner_, start, 512, 0) {
  VolumeKind = volume_kind::kHfs;
  std::copy_n(header.begin(), std::min<size_t>(header.size(), volumeHeader.size()), volumeHeader.begin());
  TakeHeader();
}

CHFSController::~CHFSController() = default;

void CHFSController::TakeHeader() {
  blockSize = zr::be32(volumeHeader.data() + 40);
  totalBlocks = zr::be32(volumeHeader.data() + 44);
  size = static_cast<uint64_t>(blockSize / 512) * totalBlocks;
  clusterSize = blockSize;
}

uint32_t CHFSController::GetUnitBitmapBytes() {
  // The allocation file's logical size; never less than the blocks need, so
  // the common bit test stays inside what was loaded.
  const uint64_t logical = zr::be64(volumeHeader.data() + 112);
  return static_cast<uint32_t>(std::min<uint64_t>(logical, UINT32_MAX));
}

bool CHFSController::ExtentBytes(const HfsExtent& extent, uint64_t& byte, uint64_t& length) const {
  // Starts and counts are 32-bit on disk and blocks are below 32 KiB: no overflow.
  byte = extent.start * blockSize;
  length = extent.count * blockSize;
  const uint64_t volumeBytes = SizeInBytes();
  return blockSize != 0 && byte < volumeBytes && length <= volumeBytes - byte;
}

bool CHFSController::NodeToByte(uint64_t node, const std::vector<HfsExtent>& extents, uint32_t nodeSize,
                                uint64_t& byte) const {
  if (nodeSize == 0 || blockSize == 0) return false;
  uint64_t within = node * nodeSize;  // node < 2^32, size <= 2^15
  for (const HfsExtent& e : extents) {
    const uint64_t bytes = e.count * blockSize;
    if (within >= bytes) {
      within -= bytes;
      continue;
    }
    // A node never straddles two extents: extents are whole blocks and
    // nodes divide them, or (nodes larger than blocks) the writer keeps
    // them in one piece. A node that would spill over is not read.
    if (within + nodeSize > bytes) return false;
    byte = e.start * blockSize + within;
    const uint64_t volumeBytes = SizeInBytes();
    return byte < volumeBytes && nodeSize <= volumeBytes - byte;
  }
  return false;
}

std::string CHFSController::ReadBTreeHeader(uint64_t byte, HfsBTreeHeader& header) {
  std::vector<uint8_t> node(zr::kHfsMinNodeSize);
  if (byte >= SizeInBytes()) return "its header node lies past the volume (byte " + std::to_string(byte) + ")";
  if (ReadBytes(node.data(), static_cast<uint32_t>(node.size()), byte) != 0)
    return "its header node at byte " + std::to_string(byte) + " cannot be read";
  switch (zr::ParseHfsBTreeHeader(node, header)) {
    case zr::HfsHeaderCheck::kOk: return {};
    case zr::HfsHeaderCheck::kTooShort: return "its header node is cut short";
    case zr::HfsHeaderCheck::kNotHeaderNode: {
      const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
      return "node 0 is not a header node (kind " + std::to_string(d.kind) + ", height " + std::to_string(d.height) +
             ", " + std::to_string(d.recordCount) + " records, backward link " + std::to_string(d.backward) +
             "; a header node has kind 1, height 0, 3 records, no backward link)";
    }
    case zr::HfsHeaderCheck::kNodeSize:
      return "node size " + std::to_string(header.nodeSize) + " is not a power of two from 512 to 32768";
  }
  return "its header node is refused";
}

std::string CHFSController::OpenTree(const HfsFork& fork, uint32_t fileId, std::vector<HfsExtent>& extents,
                                     HfsBTreeHeader& header) {
  extents = fork.extents;
  if (extents.empty() || fork.logicalSize == 0) return "the volume header gives it no extents";
  const uint64_t inFork = fork.ExtentBlocks();
  if (fileId != kExtentsFileId && inFork < fork.totalBlocks)
    FindOverflowExtents(fileId, 0, inFork, fork.totalBlocks, extents);
  // Every node lookup walks the list: a tree file in more pieces than this
  // is damage, and its later pieces are not used.
  if (extents.size() > kMaxTreeExtents) {
    Log("B-tree file " + std::to_string(fileId) + " in " + std::to_string(extents.size()) + " extents; the first " +
            std::to_string(kMaxTreeExtents) + " are used",
        "HFS+ extents-overflow B-tree", kLogError);
    extents.resize(kMaxTreeExtents);
  }
  uint64_t byte = 0, length = 0;
  if (!ExtentBytes(extents.front(), byte, length))
    return "its first extent (block " + std::to_string(extents.front().start) + ", " +
           std::to_string(extents.front().count) + " blocks) lies outside the volume";
  return ReadBTreeHeader(byte, header);
}

std::string CHFSController::GeometryProblem() const {
  // Block sizes are powers of two; the probe takes none of 32 KiB or more,
  // which also keeps every block number times the size inside 64 bits.
  if (blockSize < 512 || blockSize > 16384 || (blockSize & (blockSize - 1)) != 0)
    return "block size " + std::to_string(blockSize) + " is not a power of two from 512 to 16384";
  if (totalBlocks == 0) return "the volume has 0 blocks";
  const uint64_t volumeBytes = SizeInBytes();
  if (uint64_t(totalBlocks) * blockSize > volumeBytes)
    return std::to_string(totalBlocks) + " blocks of " + std::to_string(blockSize) + " bytes exceed the volume's " +
           std::to_string(volumeBytes) + " bytes";
  const uint64_t source = SourceBytes();
  if (source != 0 && (StartByte() > source || volumeBytes > source - StartByte()))
    return "the volume (" + std::to_string(volumeBytes) + " bytes from byte " + std::to_string(StartByte()) +
           ") ends past the source's " + std::to_string(source) + " bytes";
  return {};
}

std::string CHFSController::ForkProblem(size_t offset) const {
  const HfsFork fork = zr::ParseHfsFork(std::span<const uint8_t>(volumeHeader).subspan(offset, 80));
  if (fork.totalBlocks > totalBlocks)
    return std::to_string(fork.totalBlocks) + " blocks, more than the volume's " + std::to_string(totalBlocks);
  if (fork.logicalSize > uint64_t(fork.totalBlocks) * blockSize)
    return "a size of " + std::to_string(fork.logicalSize) + " bytes in " + std::to_string(fork.totalBlocks) +
           " blocks of " + std::to_string(blockSize);
  for (const HfsExtent& e : fork.extents)
    if (e.start + e.count > totalBlocks)
      return "an extent at block " + std::to_string(e.start) + " (" + std::to_string(e.count) +
             " blocks) past the volume's " + std::to_string(totalBlocks) + " blocks";
  if (fork.ExtentBlocks() > fork.totalBlocks)
    return "extents of " + std::to_string(fork.ExtentBlocks()) + " blocks, more than its " +
           std::to_string(fork.totalBlocks);
  return {};
}

int CHFSController::Mount() {
  // Set until it succeeds: a mount that failed just before its scan (the
  // caller's) is not tried, and logged, a second time by the scan.
  mountFailed_ = true;
  mounted_ = false;
  catalogNodeSize = overflowNodeSize = attributesNodeSize = 0;
  catalogNodes_ = 0;
  catalogMap_.clear();
  // Every offset below is a block number times the block size.
  if (const std::string why = GeometryProblem(); !why.empty()) {
    Log("Volume header: " + why + "; the volume is not read", "HFS+ volume header", kLogError);
    return 0;
  }
  const auto header = std::span<const uint8_t>(volumeHeader);
  HfsBTreeHeader h;
  if (const std::string why = OpenTree(zr::ParseHfsFork(header.subspan(192, 80)), kExtentsFileId, overflowExtents, h);
      !why.empty()) {
    Log("Extents-overflow B-tree: " + why + "; forks longer than eight extents are cut short",
        "HFS+ volume header, extents file fork", kLogError);
    overflowExtents.clear();
  } else {
    overflowNodeSize = h.nodeSize;
    overflowRoot = h.root;
  }
  if (const std::string why = OpenTree(zr::ParseHfsFork(header.subspan(272, 80)), kCatalogFileId, catalogExtents, h);
      !why.empty()) {
    Log("Catalog B-tree: " + why + " (catalog fork first extent " +
            (catalogExtents.empty() ? std::string("empty") : std::to_string(catalogExtents.front().start)) + ")",
        "HFS+ volume header, catalog file fork", kLogError);
    return 0;
  }
  catalogNodeSize = h.nodeSize;
  catalogRoot = h.root;
  catalogLeafRecords = h.leafRecords;
  catalogFirstLeaf = h.firstLeaf;
  catalogLastLeaf = h.lastLeaf;
  catalogDepth_ = h.depth;
  nameOrder_ = NameOrder(volumeHeader, h.keyCompareType);
  // The nodes the catalog file can hold bound every node number; a header
  // that counts more is damaged, and nodes past the file are not read.
  CountCatalogNodes();
  if (h.totalNodes > catalogNodes_)
    Log("Catalog B-tree header: " + std::to_string(h.totalNodes) + " nodes, but the catalog file holds " +
            std::to_string(catalogNodes_) + " of " + std::to_string(catalogNodeSize) + " bytes",
        "HFS+ catalog B-tree header node", kLogError);
  if (VolumeKind == volume_kind::kHfsAlt1024 &&
      OpenTree(zr::ParseHfsFork(header.subspan(352, 80)), kAttributesFileId, attributesExtents, h).empty()) {
    attributesNodeSize = h.nodeSize;
    attributesRoot = h.root;
  }
  mounted_ = true;
  mountFailed_ = false;
  return 1;
}

void CHFSController::CountCatalogNodes() {
  // A catalog is never larger than its volume, whatever its extents claim.
  uint64_t catalogBytes = 0;
  for (const HfsExtent& e : catalogExtents) catalogBytes += e.count * blockSize;
  catalogNodes_ = catalogNodeSize == 0 ? 0 : std::min(catalogBytes, SizeInBytes()) / catalogNodeSize;
}

CHFSController::NodeRead CHFSController::ReadCatalogNode(uint64_t node, std::vector<uint8_t>& buffer, uint64_t& byte) {
  if (!NodeToByte(node, catalogExtents, catalogNodeSize, byte)) return NodeRead::kOutside;
  buffer.resize(catalogNodeSize);
  return ReadBytes(buffer.data(), catalogNodeSize, byte) == 0 ? NodeRead::kRead : NodeRead::kUnreadable;
}

void CHFSController::FindOverflowExtents(uint32_t fileId, uint8_t forkType, uint64_t firstBlock,
                                         uint64_t forkBlocks, std::vector<HfsExtent>& out, bool quiet) {
  if (overflowNodeSize == 0 || firstBlock >= forkBlocks) return;
  std::string why;  // what ended the search before the fork was covered
  // A fork is never larger than its volume, nor in more pieces than blocks.
  if (forkBlocks > totalBlocks) {
    why = "the fork's " + std::to_string(forkBlocks) + " blocks exceed the volume's " + std::to_string(totalBlocks);
    forkBlocks = totalBlocks;
  }
  const size_t maxExtents = std::min<size_t>(kMaxExtents, totalBlocks);
  auto before = [&](const zr::HfsExtentKey& k) {  // key <= wanted
    if (k.fileId != fileId) return k.fileId < fileId;
    if (k.forkType != forkType) return k.forkType < forkType;
    return k.startBlock <= firstBlock;
  };
  auto nodeName = [](uint64_t n) { return "extents-overflow node " + std::to_string(n); };
  std::vector<uint8_t> node(overflowNodeSize);
  std::vector<zr::HfsRecordRange> records;
  uint64_t current = overflowRoot;
  uint64_t next = firstBlock;
  bool leaf = false;
  // Down through the index nodes to the leaf that may hold the first record.
  for (int depth = 0, height = -1;; ++depth) {
    uint64_t byte = 0;
    if (depth > kMaxTreeDepth) {
      why = "the index descends more than " + std::to_string(kMaxTreeDepth) + " levels (a loop)";
      break;
    }
    if (!NodeToByte(current, overflowExtents, overflowNodeSize, byte)) {
      why = nodeName(current) + " lies outside the extents file";
      break;
    }
    if (ReadBytes(node.data(), overflowNodeSize, byte) != 0) {
      why = nodeName(current) + " cannot be read";
      break;
    }
    const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
    // Each level down is one lower; leaves are height 1.
    if ((d.kind == -1 && d.height != 1) || (d.kind == 0 && d.height < 2) || (height > 0 && d.height != height - 1)) {
      why = nodeName(current) + " has height " + std::to_string(d.height) + " (kind " + std::to_string(d.kind) +
            (height > 0 ? ", below a node of height " + std::to_string(height) : std::string()) + ")";
      break;
    }
    if (d.kind == -1) {
      leaf = true;
      break;
    }
    if (d.kind != 0) {
      why = nodeName(current) + " is not an index or leaf node (kind " + std::to_string(d.kind) + ")";
      break;
    }
    height = d.height;
    zr::HfsNodeRecords(node, records);
    bool found = false;
    uint64_t child = 0;
    for (const zr::HfsRecordRange& r : records) {
      zr::HfsExtentKey key;
      uint32_t keyBytes = 0;
      const auto record = std::span<const uint8_t>(node).subspan(r.begin, r.end - r.begin);
      if (zr::ParseHfsExtentKey(record, key, keyBytes).check != zr::HfsRecordCheck::kOk || keyBytes + 4 > record.size())
        continue;
      if (!before(key)) break;
      child = zr::be32(record, keyBytes);
      found = true;
    }
    if (!found) break;  // no record for the fork: not damage by itself
    current = child;
  }
  // Along the leaves, taking the records that continue the fork.
  std::unordered_set<uint64_t> visited{current};
  while (leaf && next < forkBlocks) {
    bool done = false;
    zr::HfsNodeRecords(node, records);
    for (const zr::HfsRecordRange& r : records) {
      zr::HfsExtentKey key;
      uint32_t keyBytes = 0;
      const auto record = std::span<const uint8_t>(node).subspan(r.begin, r.end - r.begin);
      if (zr::ParseHfsExtentKey(record, key, keyBytes).check != zr::HfsRecordCheck::kOk || keyBytes + 64 > record.size())
        continue;
      const bool sameFork = key.fileId == fileId && key.forkType == forkType;
      if ((!sameFork && before(key)) || (sameFork && key.startBlock < next)) continue;
      // Records are sorted: the first one past the wanted block ends the search.
      if (!sameFork || key.startBlock != next) {
        done = true;
        break;
      }
      std::vector<HfsExtent> extents;
      zr::ParseHfsExtents(record.subspan(keyBytes, 64), extents);
      if (extents.empty()) {
        done = true;
        break;
      }
      if (out.size() + extents.size() > maxExtents) {
        why = "more than " + std::to_string(maxExtents) + " extents";
        done = true;
        break;
      }
      for (const HfsExtent& e : extents) next += e.count;
      out.insert(out.end(), extents.begin(), extents.end());
      if (next >= forkBlocks) break;
    }
    if (done || next >= forkBlocks) break;
    const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
    uint64_t byte = 0;
    if (d.forward == 0) break;
    if (!visited.insert(d.forward).second) {
      why = "the leaf chain returns to " + nodeName(d.forward);
      break;
    }
    if (!NodeToByte(d.forward, overflowExtents, overflowNodeSize, byte)) {
      why = nodeName(d.forward) + " lies outside the extents file";
      break;
    }
    if (ReadBytes(node.data(), overflowNodeSize, byte) != 0) {
      why = nodeName(d.forward) + " cannot be read";
      break;
    }
    if (const zr::HfsNodeDescriptor n = zr::ParseHfsNodeDescriptor(node); n.kind != -1 || n.height != 1) {
      why = nodeName(d.forward) + " in the leaf chain is not a leaf (kind " + std::to_string(n.kind) + ", height " +
            std::to_string(n.height) + ")";
      break;
    }
  }
  if (next < forkBlocks && !quiet && !StopRequested())
    Log("File " + std::to_string(fileId) + ": extents found for " + std::to_string(next) + " of " +
            std::to_string(forkBlocks) + " blocks" + (why.empty() ? std::string() : " (" + why + ")"),
        "HFS+ extents-overflow B-tree", kLogError);
}

void CHFSController::AddRecord(const HfsCatalogEntry& e, uint64_t nodeByte, uint16_t flags) {
  // The root folder's own record (parent 1) is the store's "Root"; id 0 names nothing.
  if (e.parentId == 1 || e.id == 0 || !Store()) return;
  const bool folder = e.type == zr::kHfsFolderRecord;
  const uint64_t fileSize = folder ? 0 : e.dataFork.logicalSize;
  NodeRecord r;
  r.id = e.id;
  r.parentId = e.parentId;
  r.size = fileSize;
  r.dataStartSector = SourceSectorOf(nodeByte);
  r.creationTime = zr::HfsToUnixTime(e.creationDate);
  r.modificationTime = zr::HfsToUnixTime(e.contentModDate);
  const NodeTimes times{{zr::HfsToUnixSeconds(e.creationDate), 0}, {zr::HfsToUnixSeconds(e.contentModDate), 0}};
  if (folder && e.parentId == 2 && e.name == zr::kHfsPrivateFolderName) privateFolderId_ = e.id;
  if (!folder && privateFolderId_ != 0 && e.parentId == privateFolderId_)
    if (const uint32_t inode = zr::HfsLinkInodeNumber(e.name); inode != 0 && !idLocations.count(inode))
      idLocations[inode] = nodeByte;
  const auto found = listed_.find(e.id);
  if (found != listed_.end()) {
    // A copy of a listed entry: only an older version (journal, stale node)
    // of a file that was larger in the same folder says more than the live one.
    Listed& l = found->second;
    if ((flags & NodeFlags::kLive) || folder || l.index == 0 || l.parentId != e.parentId || l.size >= fileSize)
      return;
    r.index = l.index;
    r.flags = 0;
    Store()->UpdateEntry(r, &times);
    l.size = fileSize;
    return;
  }
  if (folder) {
    // A folder filed under itself or one of its own subfolders would make a
    // loop no path from the root reaches; one lying deeper than any real
    // tree is a chain of damaged records. Either is listed under "Lost
    // Folders" with what it holds.
    if (const std::string why = FolderPlacementProblem(e.id, e.parentId); !why.empty()) {
      Log("Folder " + std::to_string(e.id) + " \"" + NameForLinux(e.name, NameForm::Unicode) + "\": " + why +
              "; it is listed under Lost Folders",
          "HFS+ catalog, folder record", kLogError);
      const zr::ReaderRow* row = zr::ReaderForKind(VolumeKind);
      r.parentId = row ? row->lostFolderId : 6;
    }
    folderParents_[e.id] = static_cast<uint32_t>(r.parentId);
  }
  r.flags = static_cast<uint16_t>(flags | (folder ? NodeFlags::kFolder : 0));
  if (zr::IsHfsSymlink(e)) r.flags |= NodeFlags::kSymlink;
  // A deleted file's condition is read from the allocation file.
  if (!(r.flags & NodeFlags::kLive) && !folder && !allocationTried_) LoadAllocationFile();
  Classify(r);
  r.nameOffset = Store()->namesSize;
  r.nameLength = static_cast<uint16_t>(e.name.size());
  Store()->AddEntry(r, e.name, &times);
  listed_[e.id] = {r.index, e.parentId, fileSize};
  if (zr::IsHfsHardLink(e)) links_.push_back({r, e.special, times});
}

std::string CHFSController::FolderPlacementProblem(uint32_t id, uint32_t parent) const {
  if (parent == id) return "its parent is itself";
  // The folders listed so far never form a loop (none is filed that would
  // close one), so the walk up ends at the root, at a parent not listed
  // yet, or at the depth limit.
  uint32_t at = parent;
  for (uint32_t depth = 0; depth < kMaxFolderDepth; ++depth) {
    const auto up = folderParents_.find(at);
    if (up == folderParents_.end()) return {};
    at = up->second;
    if (at == id)
      return "its parent " + std::to_string(parent) + " lies inside it, " + std::to_string(depth + 1) +
             (depth == 0 ? " level" : " levels") + " down (a loop of folders)";
  }
  return "its parent " + std::to_string(parent) + " lies more than " + std::to_string(kMaxFolderDepth) +
         " folders deep";
}

bool CHFSController::FindLinkTarget(uint32_t inode, HfsCatalogEntry& target) {
  const auto found = idLocations.find(inode);
  if (found == idLocations.end() || catalogNodeSize == 0) return false;
  std::vector<uint8_t> node(catalogNodeSize);
  if (ReadBytes(node.data(), catalogNodeSize, found->second) != 0) return false;
  // A leaf of the live tree listed despite a damaged descriptor is read too.
  if (!zr::HfsReadAsLeaf(zr::ParseHfsNodeDescriptor(node))) return false;
  std::vector<zr::HfsRecordRange> ranges;
  zr::HfsNodeRecords(node, ranges);
  for (const zr::HfsRecordRange& r : ranges)
    if (zr::ParseHfsCatalogRecord(std::span<const uint8_t>(node).subspan(r.begin, r.end - r.begin), target) &&
        target.type == zr::kHfsFileRecord && zr::HfsLinkInodeNumber(target.name) == inode)
      return true;
  return false;
}

void CHFSController::ResolveLinks() {
  HfsCatalogEntry target;
  for (PendingLink& link : links_) {
    if (StopRequested()) break;
    if (!FindLinkTarget(link.inode, target)) {
      Log("Hard link " + std::to_string(link.record.id) + ": its file iNode" + std::to_string(link.inode) +
              " was not found in the private folder",
          "HFS+ catalog, hard link", kLogError);
      continue;
    }
    link.record.size = target.dataFork.logicalSize;
    // A hard link to a symbolic link is that link: its data is the target.
    link.record.flags = zr::IsHfsSymlink(target) ? NodeFlags::kSymlink : 0;
    Store()->UpdateEntry(link.record, &link.times);
  }
  links_.clear();
}

void CHFSController::ParseCatalogLeaf(std::span<const uint8_t> node, uint64_t nodeByte, uint16_t flags,
                                      uint64_t& records) {
  if (node.size() < zr::kHfsMinNodeSize) return;
  const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
  if (d.kind != -1 || d.height != 1) return;
  std::vector<zr::HfsRecordRange> ranges;
  zr::HfsNodeRecords(node, ranges);
  HfsCatalogEntry entry;
  for (const zr::HfsRecordRange& r : ranges) {
    if (StopRequested()) return;
    ++records;
    if (zr::ParseHfsCatalogRecord(node.subspan(r.begin, r.end - r.begin), entry)) AddRecord(entry, nodeByte, flags);
  }
}

namespace {

std::string OffsetProblemText(const zr::HfsBadOffset& bad, uint32_t tableStart) {
  const std::string value = "offset " + std::to_string(bad.offset);
  switch (bad.problem) {
    case zr::HfsOffsetProblem::kBeforeRecords: return value + " lies before the records (they start at 14)";
    case zr::HfsOffsetProblem::kInOffsetTable:
      return value + " lies in or past the offset table (it starts at " + std::to_string(tableStart) + ")";
    case zr::HfsOffsetProblem::kOutOfOrder: return value + " breaks the rising order of the other offsets";
  }
  return value;
}

std::string RecordVerdictText(const zr::HfsRecordVerdict& v) {
  const std::string value = std::to_string(v.value), limit = std::to_string(v.limit);
  switch (v.check) {
    case zr::HfsRecordCheck::kTooShort: return "record of " + value + " bytes is shorter than a key (" + limit + ")";
    case zr::HfsRecordCheck::kKeyLength:
      return "key length " + value + " does not fit the record (6 to " + limit + " bytes)";
    case zr::HfsRecordCheck::kNameLength: return "name length " + value + " exceeds its key (at most " + limit + ")";
    case zr::HfsRecordCheck::kType: return "record type " + value + " is none of the catalog's (1 to 4)";
    case zr::HfsRecordCheck::kBodyCut: return "record needs " + value + " bytes, its place in the node holds " + limit;
    case zr::HfsRecordCheck::kOk:
    case zr::HfsRecordCheck::kThread: break;
  }
  return "record refused";
}

// Lines per node for refused offsets and records; past it one line says
// how many more: a node of garbage is one structure, not hundreds of lines.
constexpr uint32_t kLinesPerNode = 8;

}  // namespace

void CHFSController::TakeLeafRecords(std::span<const uint8_t> node, uint64_t nodeNumber, uint64_t nodeByte,
                                     uint16_t flags, uint64_t& records, CatalogKey& previous) {
  const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
  const auto nodeSize = static_cast<uint32_t>(node.size());
  const std::string where = "Catalog node " + std::to_string(nodeNumber);
  const char* structure = "HFS+ catalog B-tree, leaf node";
  const uint32_t limit = zr::HfsMaxRecords(nodeSize);
  if (d.recordCount > limit)
    Log(where + ": " + std::to_string(d.recordCount) + " records, but a node of " + std::to_string(nodeSize) +
            " bytes holds at most " + std::to_string(limit) + "; the offsets that rise from the first are read",
        structure, kLogError);
  std::vector<zr::HfsRecordRange> ranges;
  std::vector<zr::HfsBadOffset> bad;
  zr::HfsNodeRecords(node, ranges, &bad);
  uint32_t lines = 0, more = 0;
  auto refuse = [&](uint32_t record, const std::string& why) {
    if (lines++ < kLinesPerNode)
      Log(where + " record " + std::to_string(record) + ": " + why + "; the record is skipped", structure, kLogError);
    else
      ++more;
  };
  const uint32_t tableStart = nodeSize - 2 * (std::min(uint32_t(d.recordCount), limit) + 1);
  // A table none of whose offsets can be used (zeroed, say) is one damaged
  // structure: one line for it, not one for each of its records.
  if (ranges.empty() && bad.size() > 1) {
    Log(where + ": none of its " + std::to_string(bad.size()) + " record offsets can be used (record " +
            std::to_string(bad.front().record) + ": " + OffsetProblemText(bad.front(), tableStart) +
            "); its records are lost",
        structure, kLogError);
    return;
  }
  for (const zr::HfsBadOffset& b : bad) refuse(b.record, OffsetProblemText(b, tableStart));
  // Lines of each kind per node for keys out of order and names holding a
  // NUL; past them one line says how many more.
  uint32_t orderLines = 0, nulLines = 0;
  bool told = false;  // the record's key had a line
  auto listedAnyway = [&](uint32_t& count, uint32_t record, const std::string& why) {
    told = true;
    if (count++ < kLinesPerNode)
      Log(where + " record " + std::to_string(record) + ": " + why + "; the record is listed", structure, kLogError);
  };
  auto quoted = [](const std::u16string& name) {
    std::string text(1, '"');
    text += saved_name::Escaped(NameForLinux(name, NameForm::Unicode));
    text += '"';
    return text;
  };
  HfsCatalogEntry entry;
  for (const zr::HfsRecordRange& r : ranges) {
    if (StopRequested()) return;
    ++records;
    const zr::HfsRecordVerdict verdict = zr::ReadHfsCatalogRecord(node.subspan(r.begin, r.end - r.begin), entry);
    if (verdict.check != zr::HfsRecordCheck::kOk && verdict.check != zr::HfsRecordCheck::kThread) {
      refuse(r.record, RecordVerdictText(verdict));
      continue;
    }
    told = false;
    // Keys are unique and rise: one that is not after the key before it
    // is damaged, or the one before it is.
    if (previous.known) {
      const zr::HfsKeyOrder order =
          zr::CompareHfsCatalogKeys(previous.parentId, previous.name, entry.parentId, entry.name, nameOrder_);
      if (order == zr::HfsKeyOrder::kSame || order == zr::HfsKeyOrder::kAfter)
        listedAnyway(orderLines, r.record,
                     "key out of order (parent " + std::to_string(entry.parentId) + " " + quoted(entry.name) +
                         " after parent " + std::to_string(previous.parentId) + " " + quoted(previous.name) +
                         (previous.node != nodeNumber ? ", the last key of node " + std::to_string(previous.node)
                                                      : std::string()) +
                         ")");
    }
    previous.known = true;
    previous.parentId = entry.parentId;
    previous.name = entry.name;
    previous.node = nodeNumber;
    if (zr::HfsNameHasStrayNul(entry.name))
      listedAnyway(nulLines, r.record, "name " + quoted(entry.name) + " holds a NUL character");
    if (verdict.check == zr::HfsRecordCheck::kOk) {
      recordNames_.try_emplace(entry.id, NamedAt{entry.parentId, entry.name, nodeNumber, r.record, told});
      AddRecord(entry, nodeByte, flags);
    } else if (NamedAt thread{0, {}, nodeNumber, r.record, false};
               entry.name.empty() && zr::ReadHfsThreadRecord(node.subspan(r.begin, r.end - r.begin), thread.parentId,
                                                             thread.name)) {
      threadNames_.try_emplace(entry.parentId, std::move(thread));
    }
  }
  if (more != 0) Log(where + ": " + std::to_string(more) + " more records refused", structure, kLogError);
  if (orderLines > kLinesPerNode)
    Log(where + ": " + std::to_string(orderLines - kLinesPerNode) + " more keys out of order", structure, kLogError);
  if (nulLines > kLinesPerNode)
    Log(where + ": " + std::to_string(nulLines - kLinesPerNode) + " more names holding a NUL character", structure,
        kLogError);
}

void CHFSController::CheckThreads() {
  std::vector<uint32_t> ids;
  for (const auto& [id, record] : recordNames_) {
    const auto thread = threadNames_.find(id);
    // A record whose key already had its line is not told twice.
    if (thread != threadNames_.end() && !record.told &&
        (thread->second.parentId != record.parentId || thread->second.name != record.name))
      ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  auto quoted = [](const std::u16string& name) {
    std::string text(1, '"');
    text += saved_name::Escaped(NameForLinux(name, NameForm::Unicode));
    text += '"';
    return text;
  };
  auto at = [](const NamedAt& n) { return "node " + std::to_string(n.node) + " record " + std::to_string(n.record); };
  for (size_t i = 0; i < ids.size() && i < kLinesPerNode; ++i) {
    const NamedAt& record = recordNames_[ids[i]];
    const NamedAt& thread = threadNames_[ids[i]];
    Log("Catalog id " + std::to_string(ids[i]) + ": its record (" + at(record) + ") has parent " +
            std::to_string(record.parentId) + " " + quoted(record.name) + ", its thread record (" + at(thread) +
            ") parent " + std::to_string(thread.parentId) + " " + quoted(thread.name) +
            "; one of the two is damaged, the record is listed as it is",
        "HFS+ catalog B-tree, thread record", kLogError);
  }
  if (ids.size() > kLinesPerNode)
    Log("Catalog: " + std::to_string(ids.size() - kLinesPerNode) + " more ids whose record and thread record disagree",
        "HFS+ catalog B-tree, thread record", kLogError);
  recordNames_.clear();
  threadNames_.clear();
}

void CHFSController::WalkLeafChain(std::unordered_set<uint64_t>& visited) {
  std::vector<uint8_t> buffer;
  ProgressTotal = catalogLeafRecords;
  ProgressDone = 0;
  uint64_t records = 0;
  uint64_t last = 0;
  std::string broken;  // why the chain ends before its last leaf
  CatalogKey previous;  // keys rise along the whole chain
  if (catalogFirstLeaf == 0 && catalogLeafRecords != 0)
    broken = "the header names no first leaf for its " + std::to_string(catalogLeafRecords) + " leaf records";
  for (uint64_t node = catalogFirstLeaf; node != 0 && !StopRequested();) {
    ProgressDone = records;
    ProgressTick();
    if (!visited.insert(node).second) {
      broken = "returns to node " + std::to_string(node);
      break;
    }
    uint64_t byte = 0;
    const NodeRead read = ReadCatalogNode(node, buffer, byte);
    if (read != NodeRead::kRead) {
      broken = "node " + std::to_string(node) +
               (read == NodeRead::kOutside ? " lies outside the catalog file (" + std::to_string(catalogNodes_) + " nodes)"
                                           : std::string(" cannot be read"));
      break;
    }
    const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(buffer);
    if (!zr::HfsReadAsLeaf(d)) {
      broken = "node " + std::to_string(node) + " is not a leaf (kind " + std::to_string(d.kind) + ", height " +
               std::to_string(d.height) + ")";
      break;
    }
    // A node of the chain whose kind or height alone is wrong is still a
    // leaf: its records are read, and the line says what was odd.
    if (d.kind != -1 || d.height != 1)
      Log("Catalog node " + std::to_string(node) + " in the leaf chain says kind " + std::to_string(d.kind) +
              ", height " + std::to_string(d.height) + " (a leaf is kind -1, height 1); its records are read",
          "HFS+ catalog B-tree, node descriptor", kLogError);
    TakeLeafRecords(buffer, node, byte, NodeFlags::kLive, records, previous);
    last = node;
    node = d.forward;
  }
  if (broken.empty() && !StopRequested() && catalogLastLeaf != 0 && last != catalogLastLeaf)
    broken = "ends at node " + std::to_string(last) + ", not at the header's last leaf " + std::to_string(catalogLastLeaf);
  if (broken.empty() || StopRequested()) return;
  chainDamaged_ = true;
  Log("Catalog leaf chain " + broken + "; the other nodes of the catalog are read for the leaves it lost",
      "HFS+ catalog B-tree, forward link", kLogError);
}

void CHFSController::LoadCatalogMap() {
  catalogMap_.clear();
  std::vector<uint8_t> buffer;
  std::vector<zr::HfsRecordRange> ranges;
  std::unordered_set<uint64_t> visited;
  std::string why;
  // The header node's third record, then record 0 of each map node its
  // forward links name, until every node of the file has its bit.
  for (uint64_t node = 0, record = 2; catalogMap_.size() * 8 < catalogNodes_;) {
    uint64_t byte = 0;
    const NodeRead read = ReadCatalogNode(node, buffer, byte);
    if (read != NodeRead::kRead) {
      why = "node " + std::to_string(node) + (read == NodeRead::kOutside ? " lies outside the catalog file" : " cannot be read");
      break;
    }
    const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(buffer);
    if (d.kind != (node == 0 ? 1 : 2)) {
      why = "node " + std::to_string(node) + " is not a " + (node == 0 ? "header" : "map") + " node (kind " +
            std::to_string(d.kind) + ")";
      break;
    }
    zr::HfsNodeRecords(buffer, ranges);
    const auto found = std::find_if(ranges.begin(), ranges.end(), [&](const zr::HfsRecordRange& r) { return r.record == record; });
    if (found == ranges.end()) {
      why = "node " + std::to_string(node) + " has no map record";
      break;
    }
    catalogMap_.insert(catalogMap_.end(), buffer.begin() + found->begin, buffer.begin() + found->end);
    if (catalogMap_.size() * 8 >= catalogNodes_ || d.forward == 0) break;
    if (!visited.insert(d.forward).second) {
      why = "the map nodes' chain returns to node " + std::to_string(d.forward);
      break;
    }
    node = d.forward;
    record = 0;
  }
  if (!why.empty())
    Log("Catalog node map: " + why + "; the nodes it does not cover are read as ones the tree no longer uses",
        "HFS+ catalog B-tree, map record", kLogError);
}

bool CHFSController::CatalogNodeInUse(uint64_t node, bool& known) const {
  known = node / 8 < catalogMap_.size();
  return known && (catalogMap_[node / 8] & (0x80 >> (node % 8))) != 0;
}

void CHFSController::ReadOtherNodes(std::unordered_set<uint64_t>& visited, bool headerless, bool inUseOnly) {
  if (!headerless) LoadCatalogMap();
  std::vector<uint8_t> buffer;
  uint64_t records = 0, liveLeaves = 0, firstLive = 0;
  uint64_t unreadableFirst = 0, unreadableCount = 0;
  auto flushUnreadable = [&]() {
    if (unreadableCount == 0) return;
    Log((unreadableCount == 1 ? "Catalog node " + std::to_string(unreadableFirst)
                              : "Catalog nodes " + std::to_string(unreadableFirst) + " to " +
                                    std::to_string(unreadableFirst + unreadableCount - 1)) +
            ", in use, cannot be read; the records there are lost",
        "HFS+ catalog B-tree", kLogError);
    unreadableCount = 0;
  };
  ProgressTotal = 2 * catalogNodes_;
  // In use first, so that what the live tree holds keeps its place and its
  // flags; then the nodes it no longer uses.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t node = 0; node < catalogNodes_ && !StopRequested(); ++node) {
      ProgressDone = pass * catalogNodes_ + node;
      if (node % 100 == 0) ProgressTick();
      if (visited.count(node)) continue;
      bool known = false;
      const bool used = headerless || CatalogNodeInUse(node, known);
      // Without a map there is no telling: such nodes are read with the free ones.
      if ((pass == 0) != used || (pass == 1 && inUseOnly && known)) continue;
      uint64_t byte = 0;
      const NodeRead read = ReadCatalogNode(node, buffer, byte);
      if (read != NodeRead::kRead) {
        if (pass == 0 && !headerless) {
          if (unreadableCount != 0 && unreadableFirst + unreadableCount != node) flushUnreadable();
          if (unreadableCount++ == 0) unreadableFirst = node;
        }
        continue;
      }
      if (pass == 1 || headerless) {
        ParseCatalogLeaf(buffer, byte, headerless ? NodeFlags::kLive : 0, records);
        continue;
      }
      visited.insert(node);
      // A node of the live tree: its descriptor must fit its place.
      const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(buffer);
      const bool fits = d.kind == -1   ? d.height == 1
                        : d.kind == 0  ? d.height >= 2 && d.height <= (catalogDepth_ != 0 ? catalogDepth_ : kMaxTreeDepth)
                        : d.kind == 1  ? node == 0
                        : d.kind == 2  ? d.height == 0
                                       : false;
      if (!fits)
        Log("Catalog node " + std::to_string(node) + " is in use, but its descriptor says kind " +
                std::to_string(d.kind) + ", height " + std::to_string(d.height) + " (tree depth " +
                std::to_string(catalogDepth_) + ")" + (zr::HfsReadAsLeaf(d) ? "; its records are read" : "; it is not read"),
            "HFS+ catalog B-tree, node descriptor", kLogError);
      if (!zr::HfsReadAsLeaf(d)) continue;
      if (liveLeaves++ == 0) firstLive = node;
      // Read in node order, not chain order: keys are checked within the node.
      CatalogKey previous;
      TakeLeafRecords(buffer, node, byte, NodeFlags::kLive, records, previous);
    }
    flushUnreadable();
  }
  if (liveLeaves == 0) return;
  if (chainDamaged_)
    Log("Catalog leaf chain completed: " + std::to_string(liveLeaves) + " more leaves in use read from the catalog",
        "HFS+ catalog B-tree", kLogInformation);
  else
    Log("Catalog: " + std::to_string(liveLeaves) + " leaves in use are not on the leaf chain (first: node " +
            std::to_string(firstLive) + "); their records are listed",
        "HFS+ catalog B-tree, forward link", kLogError);
}

ScanOutcome CHFSController::Walk(ScanMode mode) {
  listed_.clear();
  recordNames_.clear();
  threadNames_.clear();
  folderParents_.clear();
  idLocations.clear();
  links_.clear();
  privateFolderId_ = 0;
  chainDamaged_ = false;
  allocationTried_ = false;
  bool usable = true;
  if (mode == ScanMode::Turbo) {
    usable = TurboSearch();
  } else if (mounted_ || (!mountFailed_ && Mount())) {
    // The deep scan is the live tree plus what the journal adds.
    std::unordered_set<uint64_t> visited;
    WalkLeafChain(visited);
    // Only a broken chain costs a reading of the whole catalog.
    if (chainDamaged_ && !StopRequested()) ReadOtherNodes(visited, false, true);
    if (!StopRequested()) CheckThreads();
    if (mode == ScanMode::Deep && !StopRequested()) SearchJournal();
  } else {
    usable = false;
  }
  ResolveLinks();
  // The next scan mounts again, and says again what stops it.
  mountFailed_ = false;
  if (!usable) return ScanOutcome::Unusable();
  return StopRequested() ? ScanOutcome::Stopped() : ScanOutcome::Complete();
}

bool CHFSController::GuessCatalogNodeSize() {
  if (catalogExtents.empty()) {
    catalogExtents = zr::ParseHfsFork(std::span<const uint8_t>(volumeHeader).subspan(272, 80)).extents;
    if (catalogExtents.empty()) return false;
  }
  // Node 1 is the first node after the header node. Read at a size smaller
  // than the real one it falls inside the header node, whose later bytes
  // (map record, free space) never look like an index or leaf node; so
  // the smallest size at which it does is the one.
  std::vector<uint8_t> node;
  std::vector<zr::HfsRecordRange> ranges;
  for (uint32_t size = zr::kHfsMinNodeSize; size <= zr::kHfsMaxNodeSize; size *= 2) {
    uint64_t byte = 0;
    if (!NodeToByte(1, catalogExtents, size, byte)) continue;
    node.resize(size);
    if (ReadBytes(node.data(), size, byte) != 0) continue;
    const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
    if ((d.kind != -1 && d.kind != 0) || d.height == 0 || d.recordCount == 0 || zr::be16(node.data() + size - 2) != 14)
      continue;
    zr::HfsNodeRecords(node, ranges);
    if (ranges.size() != d.recordCount) continue;
    catalogNodeSize = size;
    Log("Catalog header node unreadable; node size " + std::to_string(size) + " taken from node 1",
        "HFS+ catalog B-tree", kLogInformation);
    return true;
  }
  return false;
}

bool CHFSController::TurboSearch() {
  // A block size or count that does not fit the volume places nothing.
  if (!mounted_ && !mountFailed_) Mount();
  if (!GeometryProblem().empty()) return false;
  // Without the catalog's header node the tree has no known leaves: its
  // nodes are all read, and what they hold is what the volume lists.
  const bool headerless = catalogNodeSize == 0 && GuessCatalogNodeSize();
  if (catalogNodeSize != 0) {
    std::unordered_set<uint64_t> visited;
    if (headerless) {
      CountCatalogNodes();
    } else {
      // The live tree first, so that what it lists keeps its place and its
      // flags; then every other node of the catalog file.
      WalkLeafChain(visited);
    }
    ReadOtherNodes(visited, headerless, false);
    if (!StopRequested()) CheckThreads();
    if (!StopRequested()) SearchJournal();
  }
  return catalogNodeSize != 0;
}

void CHFSController::SearchJournal() {
  CHFSJournal found(this);
  journal = &found;
  if (found.Locate() && catalogNodeSize != 0) {
    // The journal is read in large pieces and looked at 512 bytes at a
    // time: node copies lie at any 512-byte boundary of it.
    constexpr uint32_t kChunk = 1u << 20;
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> node;
    uint64_t records = 0;
    const uint64_t blocks = found.size / 512;
    const uint64_t before = catalogNodeSize / 512 - 1;
    ProgressTotal = blocks;
    for (uint64_t first = 0; first < blocks && !StopRequested(); first += kChunk / 512) {
      ProgressDone = first;
      ProgressTick();
      const uint64_t count = std::min<uint64_t>(kChunk / 512, blocks - first);
      chunk.resize(count * 512);
      // Unreadable sectors read as zeros, which end no node.
      ReadBytes(chunk.data(), static_cast<uint32_t>(chunk.size()), found.offset + first * 512);
      for (uint64_t i = 0; i < count && !StopRequested(); ++i) {
        const uint8_t* end = chunk.data() + i * 512 + 512;
        // The end of a node: the first record's offset (14, just after the
        // descriptor) in the last two bytes and a larger second offset.
        const uint64_t b = first + i;
        if (zr::be16(end - 2) != 14 || zr::be16(end - 4) <= 14 || b < before) continue;
        const uint64_t start = found.offset + (b - before) * 512;
        node.resize(catalogNodeSize);
        if (ReadBytes(node.data(), catalogNodeSize, start) != 0) continue;
        ParseCatalogLeaf(node, start, 0, records);
      }
    }
  }
  journal = nullptr;
  if (!StopRequested() && !allocationTried_) LoadAllocationFile();
}

void CHFSController::LoadAllocationFile() {
  allocationTried_ = true;
  if (primaryBitmap) return;  // a scan before this one loaded it
  const HfsFork fork = zr::ParseHfsFork(std::span<const uint8_t>(volumeHeader).subspan(112, 80));
  const uint32_t bytes = GetUnitBitmapBytes();
  const uint64_t needed = (uint64_t(totalBlocks) + 7) / 8;
  auto refuse = [&](const std::string& why) {
    Log("Allocation file " + why + "; deleted files are not checked against it", "HFS+ allocation file", kLogError);
  };
  // The bitmap needs a bit per block; a far larger allocation file is damage.
  if (bytes < needed || bytes > needed + 1048576)
    return refuse("of " + std::to_string(bytes) + " bytes for " + std::to_string(totalBlocks) + " blocks (" +
                  std::to_string(needed) + " to " + std::to_string(needed + 1048576) + " bytes)");
  if (fork.extents.empty()) return refuse("has no extents");
  std::vector<HfsExtent> extents = fork.extents;
  if (fork.ExtentBlocks() < fork.totalBlocks)
    FindOverflowExtents(6, 0, fork.ExtentBlocks(), fork.totalBlocks, extents);
  // The extents are checked before anything is allocated: the bitmap is
  // never larger than what they hold inside the volume.
  uint64_t held = 0;
  for (const HfsExtent& e : extents) {
    uint64_t byte = 0, length = 0;
    if (!ExtentBytes(e, byte, length))
      return refuse("extent at block " + std::to_string(e.start) + " (" + std::to_string(e.count) +
                    " blocks) lies outside the volume");
    held += length;
    if (held >= bytes) break;
  }
  if (held < bytes)
    return refuse("extents hold " + std::to_string(held) + " of its " + std::to_string(bytes) + " bytes");
  auto bitmap = std::make_unique<uint8_t[]>(bytes);
  uint64_t filled = 0;
  std::vector<uint8_t> chunk;
  for (const HfsExtent& e : extents) {
    uint64_t byte = 0, length = 0;
    ExtentBytes(e, byte, length);
    const uint64_t take = std::min<uint64_t>(length, bytes - filled);
    chunk.resize(take);
    if (ReadBytes(chunk.data(), static_cast<uint32_t>(take), byte) != 0)
      return refuse("block " + std::to_string(e.start) + " cannot be read");
    std::copy(chunk.begin(), chunk.end(), bitmap.get() + filled);
    filled += take;
    if (filled == bytes) break;
  }
  // On disk the first block is the high bit of each byte; the common test
  // reads block b as bit b % 8 of byte b / 8.
  for (uint32_t i = 0; i < bytes; ++i) {
    uint8_t v = bitmap[i], r = 0;
    for (int bit = 0; bit < 8; ++bit) r |= ((v >> bit) & 1) << (7 - bit);
    bitmap[i] = r;
  }
  primaryBitmap = std::move(bitmap);
}

void CHFSController::SavePartition(std::ostream& out) {
  for (const auto* list : {&overflowExtents, &catalogExtents, &attributesExtents}) {
    zr::WriteLe(out, list->size(), 4);
    for (const HfsExtent& e : *list) {
      zr::WriteLe(out, e.start, 8);
      zr::WriteLe(out, e.count, 8);
    }
  }
  out.write(reinterpret_cast<const char*>(volumeHeader.data()), volumeHeader.size());
  for (uint32_t v : {overflowNodeSize, overflowRoot, catalogNodeSize, catalogRoot, catalogLeafRecords, catalogFirstLeaf,
                     catalogLastLeaf, attributesNodeSize, attributesRoot, sectorUnit})
    zr::WriteLe(out, v, 4);
  zr::WriteLe(out, idLocations.size(), 8);
  for (const auto& [id, location] : idLocations) {
    zr::WriteLe(out, id, 4);
    zr::WriteLe(out, location, 8);
  }
}

void CHFSController::LoadPartition(std::istream& in) {
  for (auto* list : {&overflowExtents, &catalogExtents, &attributesExtents}) {
    const uint64_t count = zr::ReadLe(in, 4);
    if (!in || count > kMaxTreeExtents) {
      in.setstate(std::ios::failbit);
      return;
    }
    list->clear();
    for (uint64_t i = 0; i < count && in; ++i) {
      HfsExtent e;
      e.start = zr::ReadLe(in, 8);
      e.count = zr::ReadLe(in, 8);
      // On disk both are 32-bit: anything wider is a damaged file.
      if (e.start > UINT32_MAX || e.count > UINT32_MAX) in.setstate(std::ios::failbit);
      list->push_back(e);
    }
  }
  in.read(reinterpret_cast<char*>(volumeHeader.data()), volumeHeader.size());
  uint32_t* fields[] = {&overflowNodeSize, &overflowRoot,    &catalogNodeSize,    &catalogRoot,    &catalogLeafRecords,
                        &catalogFirstLeaf, &catalogLastLeaf, &attributesNodeSize, &attributesRoot, &sectorUnit};
  for (uint32_t* field : fields) *field = static_cast<uint32_t>(zr::ReadLe(in, 4));
  const uint64_t count = zr::ReadLe(in, 8);
  if (!in || count > kMaxSavedEntries) {
    in.setstate(std::ios::failbit);
    return;
  }
  idLocations.clear();
  for (uint64_t i = 0; i < count && in; ++i) {
    const auto id = static_cast<uint32_t>(zr::ReadLe(in, 4));
    idLocations[id] = zr::ReadLe(in, 8);
  }
  const uint64_t sizeBefore = size;
  TakeHeader();
  // The common record's size is what the volume was saved with.
  if (sizeBefore != 0) size = sizeBefore;
  // The tree's depth is not kept: index nodes are then only held to the
  // depth no real tree reaches.
  catalogDepth_ = 0;
  nameOrder_ = NameOrder(volumeHeader, 0);
  if (!in) return;
  // Everything read next is placed by these values: a record that does not
  // fit its volume is refused whole, with the value that does not.
  auto refuse = [&](const std::string& why) {
    Log("Scan information: " + why + "; the saved volume is not loaded", "HFS+ scan information, volume record",
        kLogError);
    in.setstate(std::ios::failbit);
  };
  if (const std::string why = GeometryProblem(); !why.empty()) return refuse("volume header: " + why);
  const std::pair<size_t, const char*> forks[] = {
      {112, "allocation file"}, {192, "extents file"}, {272, "catalog file"}, {352, "attributes file"}};
  for (const auto& [offset, name] : forks)
    if (const std::string why = ForkProblem(offset); !why.empty()) return refuse(std::string(name) + " fork: " + why);
  const std::pair<const std::vector<HfsExtent>*, const char*> lists[] = {
      {&overflowExtents, "extents file"}, {&catalogExtents, "catalog file"}, {&attributesExtents, "attributes file"}};
  for (const auto& [list, name] : lists)
    for (const HfsExtent& e : *list)
      if (e.start + e.count > totalBlocks)
        return refuse(std::string(name) + " extent at block " + std::to_string(e.start) + " (" +
                      std::to_string(e.count) + " blocks) past the volume's " + std::to_string(totalBlocks) + " blocks");
  // Node sizes other than those a tree can have would make every read fail
  // or run long; 0 is a tree that was not found.
  const std::pair<uint32_t, const char*> nodeSizes[] = {
      {overflowNodeSize, "extents"}, {catalogNodeSize, "catalog"}, {attributesNodeSize, "attributes"}};
  for (const auto& [nodeSize, name] : nodeSizes)
    if (nodeSize != 0 && (nodeSize < zr::kHfsMinNodeSize || nodeSize > zr::kHfsMaxNodeSize || (nodeSize & (nodeSize - 1))))
      return refuse(std::string(name) + " node size " + std::to_string(nodeSize) +
                    " is not a power of two from 512 to 32768");
  for (const auto& [inode, location] : idLocations)
    if (location >= SizeInBytes() || catalogNodeSize > SizeInBytes() - location)
      return refuse("the leaf of hard link file " + std::to_string(inode) + " at byte " + std::to_string(location) +
                    " lies past the volume's " + std::to_string(SizeInBytes()) + " bytes");
  CountCatalogNodes();
  mounted_ = catalogNodeSize != 0;
}
