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

}  // namespace

bool CHFSJournal::Locate() {
  const uint32_t infoBlock = zr::be32(volume->volumeHeader.data() + 12);
  if (infoBlock == 0 || volume->blockSize == 0 || infoBlock >= volume->totalBlocks) return false;
  std::vector<uint8_t> sector(512);
  if (volume->ReadBytes(sector.data(), 512, uint64_t(infoBlock) * volume->blockSize) != 0) return false;
  zr::HfsJournalInfo info;
  if (!zr::ParseHfsJournalInfo(sector, info)) return false;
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

bool CHFSController::ReadBTreeHeader(uint64_t byte, HfsBTreeHeader& header) {
  std::vector<uint8_t> node(zr::kHfsMinNodeSize);
  if (byte >= SizeInBytes() || ReadBytes(node.data(), static_cast<uint32_t>(node.size()), byte) != 0) return false;
  return zr::ParseHfsBTreeHeader(node, header);
}

bool CHFSController::OpenTree(const HfsFork& fork, uint32_t fileId, std::vector<HfsExtent>& extents,
                              HfsBTreeHeader& header) {
  extents = fork.extents;
  if (extents.empty() || fork.logicalSize == 0) return false;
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
  if (!ExtentBytes(extents.front(), byte, length)) return false;
  return ReadBTreeHeader(byte, header);
}

int CHFSController::Mount() {
  mounted_ = false;
  catalogNodeSize = overflowNodeSize = attributesNodeSize = 0;
  const auto header = std::span<const uint8_t>(volumeHeader);
  HfsBTreeHeader h;
  if (!OpenTree(zr::ParseHfsFork(header.subspan(192, 80)), kExtentsFileId, overflowExtents, h)) {
    Log("Extents-overflow B-tree header not found; forks longer than eight extents are cut short",
        "HFS+ volume header, extents file fork", kLogError);
    overflowExtents.clear();
  } else {
    overflowNodeSize = h.nodeSize;
    overflowRoot = h.root;
  }
  if (!OpenTree(zr::ParseHfsFork(header.subspan(272, 80)), kCatalogFileId, catalogExtents, h)) {
    Log("Catalog B-tree header not found (catalog fork first extent " +
            (catalogExtents.empty() ? std::string("empty") : std::to_string(catalogExtents.front().start)) + ")",
        "HFS+ volume header, catalog file fork", kLogError);
    return 0;
  }
  catalogNodeSize = h.nodeSize;
  catalogRoot = h.root;
  catalogLeafRecords = h.leafRecords;
  catalogFirstLeaf = h.firstLeaf;
  catalogLastLeaf = h.lastLeaf;
  if (VolumeKind == volume_kind::kHfsAlt1024 &&
      OpenTree(zr::ParseHfsFork(header.subspan(352, 80)), kAttributesFileId, attributesExtents, h)) {
    attributesNodeSize = h.nodeSize;
    attributesRoot = h.root;
  }
  mounted_ = true;
  return 1;
}

bool CHFSController::ReadCatalogNode(uint64_t node, std::vector<uint8_t>& buffer, uint64_t& byte) {
  if (!NodeToByte(node, catalogExtents, catalogNodeSize, byte)) return false;
  buffer.resize(catalogNodeSize);
  return ReadBytes(buffer.data(), catalogNodeSize, byte) == 0;
}

void CHFSController::FindOverflowExtents(uint32_t fileId, uint8_t forkType, uint64_t firstBlock,
                                         uint64_t totalBlocks, std::vector<HfsExtent>& out) {
  if (overflowNodeSize == 0 || firstBlock >= totalBlocks) return;
  auto before = [&](const zr::HfsExtentKey& k) {  // key <= wanted
    if (k.fileId != fileId) return k.fileId < fileId;
    if (k.forkType != forkType) return k.forkType < forkType;
    return k.startBlock <= firstBlock;
  };
  std::vector<uint8_t> node(overflowNodeSize);
  std::vector<zr::HfsRecordRange> records;
  uint64_t current = overflowRoot;
  // Down through the index nodes to the leaf that may hold the first record.
  for (int depth = 0;; ++depth) {
    uint64_t byte = 0;
    if (depth > kMaxTreeDepth || !NodeToByte(current, overflowExtents, overflowNodeSize, byte) ||
        ReadBytes(node.data(), overflowNodeSize, byte) != 0)
      return;
    const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
    if (d.kind == -1) break;
    if (d.kind != 0) return;
    zr::HfsNodeRecords(node, records);
    bool found = false;
    uint64_t child = 0;
    for (const zr::HfsRecordRange& r : records) {
      zr::HfsExtentKey key;
      uint32_t keyBytes = 0;
      const auto record = std::span<const uint8_t>(node).subspan(r.begin, r.end - r.begin);
      if (!zr::ParseHfsExtentKey(record, key, keyBytes) || keyBytes + 4 > record.size()) continue;
      if (!before(key)) break;
      child = zr::be32(record, keyBytes);
      found = true;
    }
    if (!found) return;
    current = child;
  }
  // Along the leaves, taking the records that continue the fork.
  uint64_t next = firstBlock;
  std::unordered_set<uint64_t> visited{current};
  while (next < totalBlocks && out.size() < kMaxExtents) {
    bool done = false;
    zr::HfsNodeRecords(node, records);
    for (const zr::HfsRecordRange& r : records) {
      zr::HfsExtentKey key;
      uint32_t keyBytes = 0;
      const auto record = std::span<const uint8_t>(node).subspan(r.begin, r.end - r.begin);
      if (!zr::ParseHfsExtentKey(record, key, keyBytes) || keyBytes + 64 > record.size()) continue;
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
      for (const HfsExtent& e : extents) next += e.count;
      out.insert(out.end(), extents.begin(), extents.end());
      if (next >= totalBlocks) break;
    }
    if (done || next >= totalBlocks) break;
    const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
    uint64_t byte = 0;
    if (d.forward == 0 || !visited.insert(d.forward).second ||
        !NodeToByte(d.forward, overflowExtents, overflowNodeSize, byte) ||
        ReadBytes(node.data(), overflowNodeSize, byte) != 0 || zr::ParseHfsNodeDescriptor(node).kind != -1)
      break;
  }
  if (next < totalBlocks && !StopRequested())
    Log("File " + std::to_string(fileId) + ": extents found for " + std::to_string(next) + " of " +
            std::to_string(totalBlocks) + " blocks",
        "HFS+ extents-overflow B-tree", kLogError);
}

void CHFSController::AddRecord(const HfsCatalogEntry& e, uint64_t nodeByte, uint16_t flags, bool listOnly) {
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
    Store()->UpdateEntry(r);
    l.size = fileSize;
    return;
  }
  if (listOnly && !folder) {
    listed_[e.id] = {0, e.parentId, fileSize};
    return;
  }
  r.flags = static_cast<uint16_t>(flags | (folder ? NodeFlags::kFolder : 0));
  if (zr::IsHfsSymlink(e)) r.flags |= NodeFlags::kSymlink;
  Classify(r);
  r.nameOffset = Store()->namesSize;
  r.nameLength = static_cast<uint16_t>(e.name.size());
  Store()->AddEntry(r, e.name);
  listed_[e.id] = {r.index, e.parentId, fileSize};
  if (zr::IsHfsHardLink(e)) links_.push_back({r, e.special});
}

bool CHFSController::FindLinkTarget(uint32_t inode, HfsCatalogEntry& target) {
  const auto found = idLocations.find(inode);
  if (found == idLocations.end() || catalogNodeSize == 0) return false;
  std::vector<uint8_t> node(catalogNodeSize);
  if (ReadBytes(node.data(), catalogNodeSize, found->second) != 0) return false;
  const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
  if (d.kind != -1 || d.height != 1) return false;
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
    Store()->UpdateEntry(link.record);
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
    if (zr::ParseHfsCatalogRecord(node.subspan(r.begin, r.end - r.begin), entry))
      AddRecord(entry, nodeByte, flags, false);
  }
}

void CHFSController::WalkLeafChain(bool foldersOnly, std::unordered_set<uint64_t>* visitedOut) {
  std::unordered_set<uint64_t> local;
  std::unordered_set<uint64_t>& visited = visitedOut ? *visitedOut : local;
  std::vector<uint8_t> buffer;
  std::vector<zr::HfsRecordRange> ranges;
  HfsCatalogEntry entry;
  ProgressTotal = catalogLeafRecords;
  ProgressDone = 0;
  uint64_t records = 0;
  for (uint64_t node = catalogFirstLeaf; node != 0 && !StopRequested();) {
    ProgressDone = records;
    ProgressTick();
    if (!visited.insert(node).second) {
      Log("Catalog leaf chain returns to node " + std::to_string(node) + "; the walk ends there",
          "HFS+ catalog B-tree, forward link", kLogError);
      break;
    }
    uint64_t byte = 0;
    if (!ReadCatalogNode(node, buffer, byte)) {
      Log("Catalog leaf node " + std::to_string(node) + " lies outside the catalog file or cannot be read; " +
              "the walk ends there",
          "HFS+ catalog B-tree", kLogError);
      break;
    }
    const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(buffer);
    if (d.kind != -1 || d.height != 1) {
      Log("Catalog node " + std::to_string(node) + " in the leaf chain is not a leaf (kind " +
              std::to_string(d.kind) + ", height " + std::to_string(d.height) + "); the walk ends there",
          "HFS+ catalog B-tree", kLogError);
      break;
    }
    zr::HfsNodeRecords(buffer, ranges);
    for (const zr::HfsRecordRange& r : ranges) {
      ++records;
      if (zr::ParseHfsCatalogRecord(std::span<const uint8_t>(buffer).subspan(r.begin, r.end - r.begin), entry))
        AddRecord(entry, byte, NodeFlags::kLive, foldersOnly);
    }
    node = d.forward;
  }
}

ScanOutcome CHFSController::Walk(ScanMode mode) {
  listed_.clear();
  idLocations.clear();
  links_.clear();
  privateFolderId_ = 0;
  bool usable = true;
  if (mode == ScanMode::Turbo) {
    usable = TurboSearch();
  } else if (mounted_ || Mount()) {
    WalkLeafChain(mode == ScanMode::Deep, nullptr);
    if (mode == ScanMode::Deep && !StopRequested()) SearchJournal();
  } else {
    usable = false;
  }
  ResolveLinks();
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
  if (!mounted_) Mount();
  // Without the catalog's header node the tree has no known leaves: its
  // nodes are all read, and what they hold is what the volume lists.
  const bool headerless = catalogNodeSize == 0 && GuessCatalogNodeSize();
  if (catalogNodeSize != 0) {
    // The live tree first, so that what it lists keeps its place and its
    // flags; then every other node of the catalog file, whose leaves are
    // left over from earlier states of the tree.
    std::unordered_set<uint64_t> visited;
    WalkLeafChain(false, &visited);
    // A catalog is never larger than its volume, whatever its extents claim.
    uint64_t catalogBytes = 0;
    for (const HfsExtent& e : catalogExtents) catalogBytes += e.count * blockSize;
    const uint64_t nodes = std::min(catalogBytes, SizeInBytes()) / catalogNodeSize;
    std::vector<uint8_t> buffer;
    uint64_t records = 0;
    ProgressTotal = nodes;
    for (uint64_t node = 0; node < nodes && !StopRequested(); ++node) {
      ProgressDone = node;
      if (node % 100 == 0) ProgressTick();
      if (visited.count(node)) continue;
      uint64_t byte = 0;
      if (!ReadCatalogNode(node, buffer, byte)) continue;
      ParseCatalogLeaf(buffer, byte, headerless ? NodeFlags::kLive : 0, records);
    }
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
  if (!StopRequested()) LoadAllocationFile();
}

void CHFSController::LoadAllocationFile() {
  const HfsFork fork = zr::ParseHfsFork(std::span<const uint8_t>(volumeHeader).subspan(112, 80));
  const uint32_t bytes = GetUnitBitmapBytes();
  // The bitmap needs a bit per block; a far larger allocation file is damage.
  if (bytes == 0 || bytes < (uint64_t(totalBlocks) + 7) / 8 || bytes > (uint64_t(totalBlocks) + 7) / 8 + 1048576 ||
      fork.extents.empty())
    return;
  std::vector<HfsExtent> extents = fork.extents;
  if (fork.ExtentBlocks() < fork.totalBlocks)
    FindOverflowExtents(6, 0, fork.ExtentBlocks(), fork.totalBlocks, extents);
  auto bitmap = std::make_unique<uint8_t[]>(bytes);
  uint64_t filled = 0;
  std::vector<uint8_t> chunk;
  for (const HfsExtent& e : extents) {
    uint64_t byte = 0, length = 0;
    if (!ExtentBytes(e, byte, length)) return;
    const uint64_t take = std::min<uint64_t>(length, bytes - filled);
    chunk.resize(take);
    if (ReadBytes(chunk.data(), static_cast<uint32_t>(take), byte) != 0) return;
    std::copy(chunk.begin(), chunk.end(), bitmap.get() + filled);
    filled += take;
    if (filled == bytes) break;
  }
  if (filled < bytes) return;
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
  // Node sizes other than those a tree can have would make every read fail
  // or run long: the tree is treated as absent.
  for (uint32_t* nodeSize : {&overflowNodeSize, &catalogNodeSize, &attributesNodeSize})
    if (*nodeSize < zr::kHfsMinNodeSize || *nodeSize > zr::kHfsMaxNodeSize || (*nodeSize & (*nodeSize - 1)))
      *nodeSize = 0;
  const uint64_t sizeBefore = size;
  TakeHeader();
  // The common record's size is what the volume was saved with.
  if (sizeBefore != 0) size = sizeBefore;
  mounted_ = catalogNodeSize != 0;
}
