// The Turbo Scan of an XFS volume: deleted entries and the data of deleted
// files, from what the kernel leaves behind when it removes a file.
//
// Names: a removed entry of a block, leaf or node folder becomes free space
// but keeps its name and the low half of its inode number; a short-form
// folder keeps a stale copy of its shifted tail past its size.
// Data: a freed inode keeps its data fork's bytes (the file's extent records
// or B+tree root) although its core is cleared; a chunk freed whole leaves
// the inode B+tree and its inodes as they were, and is found by position in
// free space. Only blocks still free are read; blocks in use again are
// overwritten and read as zeros.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "readers/raw/carvers.h"
#include "readers/xfs/ondisk/bmap_btree.h"
#include "readers/xfs/ondisk/directory.h"
#include "readers/xfs/ondisk/log_records.h"
#include "readers/xfs/ondisk/stale.h"
#include "readers/xfs/xfs_controller.h"
#include "readers/xfs/xfs_file_node.h"
#include "readers/xfs/xfs_inode_walk.h"

using zr::be16;
using zr::be32;
using zr::be64;

namespace {

constexpr uint64_t kDirectoryLeafOffset = uint64_t(32) << 30;
// Deleted names kept at most; each costs a record.
constexpr size_t kMaxDeletedNames = size_t(1) << 22;
// Deleted folders whose blocks are searched for their names, at most.
constexpr size_t kMaxDeletedFolders = size_t(1) << 16;
// Extents of deleted files compared with each other for blocks both map.
constexpr size_t kMaxClaims = size_t(1) << 20;
// Data blocks of one deleted folder searched at most (a stale map can claim
// anything), and of all of them together.
constexpr uint64_t kMaxDeletedFolderBytes = uint64_t(64) << 20;
constexpr uint64_t kMaxDeletedFoldersBytes = uint64_t(4) << 30;
constexpr uint8_t kFileTypeDirectory = 2;
// Free space searched for inode chunks freed whole, at most, and each
// group's share of it (at least the minimum): new chunks are placed near the
// group's inode B+tree, early in the group, and the search goes in block
// order, in runs of kChunkSearchRun bytes.
constexpr uint64_t kMaxChunkSearchBytes = uint64_t(1) << 30;
constexpr uint64_t kMinGroupChunkSearchBytes = uint64_t(16) << 20;
constexpr uint32_t kChunkSearchRun = 4u << 20;

uint32_t ClampSeconds(int64_t seconds) {
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX)));
}

}  // namespace

const XfsFreeSpace& CXfsController::FreeSpace() {
  if (!freeSpace_.Loaded()) freeSpace_.Load(*this);
  return freeSpace_;
}

void CXfsController::LoadChunks() {
  if (chunksLoaded_) return;
  chunksLoaded_ = true;
  chunks_.clear();
  const unsigned inodeBits = unsigned(groupBlockLog) + inodesPerBlockLog;
  if (inodeBits >= 40) return;
  XfsInodeTreeWalk trees(*this, false);
  std::vector<XfsInodeChunk> leaf;
  uint32_t group = 0;
  while (trees.NextLeaf(leaf, group)) {
    for (const XfsInodeChunk& chunk : leaf) {
      if (uint64_t(chunk.firstInode) + kXfsInodesPerChunk > (uint64_t(1) << inodeBits)) continue;
      chunks_.emplace_back((uint64_t(group) << inodeBits) | chunk.firstInode, chunk);
    }
  }
  std::sort(chunks_.begin(), chunks_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

const XfsInodeChunk* CXfsController::ChunkOf(uint64_t ino) const {
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), ino,
                             [](uint64_t value, const auto& c) { return value < c.first; });
  if (it == chunks_.begin()) return nullptr;
  --it;
  return ino - it->first < kXfsInodesPerChunk ? &it->second : nullptr;
}

void CXfsController::CollectBlockNames(zr::ByteSpan block, size_t start, size_t end, uint64_t directoryIno, bool all) {
  std::vector<XfsStaleEntry> found;
  if (all) {
    XfsAllBlockEntries(block, Geometry(), start, end, found);
  } else {
    XfsStaleBlockEntries(block, Geometry(), start, end, found);
  }
  for (const XfsStaleEntry& e : found) {
    if (deletedNames_.size() >= kMaxDeletedNames) return;
    deletedNames_.push_back({directoryIno, e.inode, e.lowHalfOnly, e.fileType, std::string(e.name)});
  }
}

void CXfsController::CollectShortFormNames(zr::ByteSpan fork, uint64_t used, uint64_t directoryIno) {
  if (fork.size() < 2 || used >= fork.size()) return;
  const bool wide = fork[1] != 0;
  // The live entries: their stale shifted copies are not deleted names.
  std::vector<XfsDirectoryEntry> live;
  uint32_t alt = AltShortForm;
  ParseXfsShortFormDirectory(fork, Geometry(), false, alt, live);
  std::vector<XfsStaleEntry> found;
  XfsStaleShortFormEntries(fork, static_cast<size_t>(used), wide, Geometry(), found);
  for (const XfsStaleEntry& e : found) {
    const bool isLive = std::any_of(live.begin(), live.end(), [&](const XfsDirectoryEntry& l) {
      return l.inode == e.inode && l.name == e.name;
    });
    if (isLive || deletedNames_.size() >= kMaxDeletedNames) continue;
    deletedNames_.push_back({directoryIno, e.inode, false, e.fileType, std::string(e.name)});
  }
}

void CXfsController::EstimateSize(DeletedData& data) {
  if (data.extents.empty()) return;
  const XfsExtent& last = data.extents.back();
  const uint64_t mappedEnd = (last.startOffset + last.blockCount) * uint64_t(blockSize);
  data.size = mappedEnd;
  if (last.unwritten) return;
  // The tail of a file's last block past its end is written as zeros: the
  // last non-zero byte of a still-free last block ends the file, unless the
  // file itself ended in zeros (the size is then a guess, and said so).
  const uint64_t lastBlock = last.startBlock + last.blockCount - 1;
  if (FreeSpace().FirstUsed(lastBlock, 1) != 1) return;
  uint64_t sector = 0;
  std::vector<uint8_t> block(blockSize);
  if (!BlockToSector(lastBlock, sector) || !ReadVolumeBytes(block.data(), blockSize, sector * bytesPerSector)) return;
  size_t used = blockSize;
  while (used > 0 && block[used - 1] == 0) --used;
  if (used == 0) return;  // a block of zeros: the size stays the mapped end
  data.size = mappedEnd - blockSize + used;
}

void CXfsController::FindFreedChunks(std::unordered_map<uint64_t, DeletedData>& deleted) {
  const XfsGeometry g = Geometry();
  const unsigned inodeBits = unsigned(groupBlockLog) + inodesPerBlockLog;
  if (blockSize == 0 || inodeSize == 0 || groupCount == 0 || inodeBits >= 40 || StopRequested()) return;
  std::vector<uint8_t> sb(std::max<uint32_t>(bytesPerSector, 512));
  if (!ReadVolumeBytes(sb.data(), bytesPerSector, 0)) return;
  // Where a chunk can start: a full one at the inode alignment (when the
  // volume keeps one), a sparse one at the sparse alignment, in pieces of
  // that size; every block of a piece must hold inodes.
  const uint32_t chunkBlocks = std::max<uint32_t>(1, kXfsInodesPerChunk >> inodesPerBlockLog);
  uint32_t align = (be16(sb.data() + 100) & 0x0080) ? be32(sb.data() + 180) : 1;
  uint32_t piece = chunkBlocks;
  const uint32_t sparseAlign = g.sparseInodes ? be32(sb.data() + 228) : 0;
  if (sparseAlign >= 1 && sparseAlign <= chunkBlocks) align = piece = sparseAlign;
  if (align == 0 || align > blocksPerGroup) align = 1;
  const uint32_t runBlocksMax = std::max<uint32_t>(kChunkSearchRun / blockSize, piece);
  const uint64_t groupShare = std::max(kMaxChunkSearchBytes / groupCount, kMinGroupChunkSearchBytes);
  const uint64_t groupMask = (uint64_t(1) << groupBlockLog) - 1;
  const uint32_t inodesPerBlock = uint32_t(1) << inodesPerBlockLog;
  // V5 inodes carry the volume's metadata uuid (a copy of the superblock's
  // own unless it was changed, incompat 0x4).
  const size_t uuidAt = (be32(sb.data() + 216) & 0x4) ? 248 : 32;
  const zr::ByteSpan uuid = g.v5 ? zr::ByteSpan(sb.data() + uuidAt, 16) : zr::ByteSpan();

  std::vector<uint8_t> run;
  uint64_t total = 0, groupRead = 0, currentGroup = ~uint64_t(0);
  size_t pieces = 0, files = 0;
  bool cut = false;
  for (const auto& [first, count] : FreeSpace().Extents()) {
    if (StopRequested()) return;
    const uint64_t group = first >> groupBlockLog;
    if (group >= groupCount) break;
    if (group != currentGroup) {
      currentGroup = group;
      groupRead = 0;
    }
    const uint64_t start = first & groupMask;
    const uint64_t end = std::min<uint64_t>(start + count, blocksPerGroup);
    uint64_t runStart = 0, runBlocks = 0;  // the blocks `run` holds
    for (uint64_t p = (start + align - 1) / align * align; p + piece <= end && !StopRequested();) {
      if (p < runStart || p + piece > runStart + runBlocks) {
        if (total >= kMaxChunkSearchBytes || groupRead >= groupShare) {
          cut = true;
          break;
        }
        runStart = p;
        runBlocks = std::min<uint64_t>(runBlocksMax, end - p);
        run.resize(runBlocks * blockSize);
        total += run.size();
        groupRead += run.size();
        uint64_t sector = 0;
        if (!BlockToSector((group << groupBlockLog) | p, sector) ||
            !ReadVolumeBytes(run.data(), static_cast<uint32_t>(run.size()), sector * bytesPerSector)) {
          p = (runStart + runBlocks + align - 1) / align * align;
          runBlocks = 0;
          continue;
        }
      }
      bool inodes = true;
      for (uint32_t b = 0; b < piece && inodes; ++b) {
        const uint64_t agbno = p + b;
        const uint64_t firstInode = (group << inodeBits) | (agbno << inodesPerBlockLog);
        inodes = XfsInodeBlockAt(zr::ByteSpan(run.data() + (agbno - runStart) * blockSize, blockSize), g, firstInode,
                                 uuid);
      }
      if (!inodes) {
        p += align;
        continue;
      }
      ++pieces;
      for (uint64_t agino = p << inodesPerBlockLog; agino < (p + piece) * inodesPerBlock; ++agino) {
        const uint64_t ino = (group << inodeBits) | agino;
        if (deleted.count(ino) || Reached(ino) || ChunkOf(ino)) continue;
        DeletedData data;
        if (ReadDeletedInode(ino, data)) {
          deleted.emplace(ino, std::move(data));
          ++files;
        }
      }
      p = (p + piece + align - 1) / align * align;
    }
  }
  if (pieces)
    Log(std::to_string(pieces * piece) + " blocks of inode chunks freed whole found in free space",
        std::to_string(files) + " deleted files and folders in them", kLogInformation);
  if (cut)
    Log("The search for freed inode chunks stopped after " + std::to_string(total >> 20) + " MiB of free space",
        "deleted files whose inode chunk lies further on are found only through their names", kLogInformation);
}

void CXfsController::TakeCarvedSizes(std::unordered_map<uint64_t, DeletedData>& deleted) {
  const XfsFreeSpace& free = FreeSpace();
  std::vector<uint64_t> order;
  for (const auto& [ino, data] : deleted)
    if (!data.sizeExact && !data.folder && !data.extents.empty()) order.push_back(ino);
  std::sort(order.begin(), order.end());
  std::vector<DataRun> runs;
  for (const uint64_t ino : order) {
    if (StopRequested()) return;
    DeletedData& data = deleted[ino];
    const XfsExtent& last = data.extents.back();
    const uint64_t mappedEnd = (last.startOffset + last.blockCount) * uint64_t(blockSize);
    // The runs as they will be saved: blocks in use again read as zeros.
    runs.clear();
    for (const XfsExtent& e : data.extents) {
      uint64_t sector = 0;
      if (!BlockToSector(e.startBlock, sector)) continue;
      for (uint64_t at = 0; at < e.blockCount;) {
        const uint64_t freeRun = e.unwritten ? e.blockCount - at : free.FirstUsed(e.startBlock + at, e.blockCount - at);
        if (freeRun) {
          runs.push_back({(e.startOffset + at) * blockSize, sector * bytesPerSector + at * blockSize,
                          freeRun * blockSize, e.unwritten != 0});
          at += freeRun;
        }
        if (at < e.blockCount) at += std::max<uint64_t>(1, free.FirstFree(e.startBlock + at, e.blockCount - at));
      }
    }
    if (runs.empty() || runs.front().fileOffset != 0 || runs.front().zeros) continue;
    const uint64_t size = MeasureFileFromStart(*this, runs, mappedEnd);
    if (size > mappedEnd - blockSize && size <= mappedEnd) {
      data.size = size;
      data.sizeExact = true;
    }
  }
}

bool CXfsController::FreedStaleInode(uint64_t ino, zr::ByteSpan inode, DeletedData& out) {
  const XfsGeometry g = Geometry();
  const zr::ByteSpan fork = inode.subspan(g.InodeCoreSize());
  const uint64_t groupMask = (uint64_t(1) << groupBlockLog) - 1;
  auto blockOk = [&](uint64_t fsb, uint64_t count) {
    uint64_t sector = 0;
    return BlockToSector(fsb, sector) && (fsb & groupMask) + count <= blocksPerGroup;
  };
  XfsStaleExtentChain(fork, blockOk, out.extents);
  if (out.extents.empty()) {
    // A stale B+tree root: the block its first pointer names must be a map
    // block one level down (and, on V5, owned by this inode).
    uint16_t level = 0, records = 0;
    if (XfsStaleBmapRoot(fork, level, records)) {
      std::vector<uint8_t> block(blockSize);
      for (size_t forkSize = fork.size() / 8 * 8; forkSize >= 24 && out.extents.empty(); forkSize -= 8) {
        const zr::ByteSpan candidate = fork.first(forkSize);
        uint16_t rootLevel = 0;
        std::vector<uint64_t> pointers;
        if (!ParseXfsBmapRoot(candidate, rootLevel, pointers) || pointers.empty()) continue;
        uint64_t sector = 0;
        if (!BlockToSector(pointers[0], sector) ||
            !ReadMetadata(block.data(), blockSize, sector * bytesPerSector))
          continue;
        XfsBmapBlock header;
        if (!ParseXfsBmapBlock(block, g, header) || !header.magicOk || header.level != level - 1) continue;
        if (g.v5 && be64(block.data() + 56) != ino) continue;
        CXfsFileNode node(this);
        node.forkFormat = kXfsBtree;
        node.inodeType = kXfsRegular;
        node.fork.assign(candidate.begin(), candidate.end());
        if (!node.LoadExtents()) continue;
        // The leaves must hold one chain from offset 0, as a live map would.
        uint64_t next = 0;
        for (const XfsExtent& e : node.extents) {
          if ((out.extents.empty() ? e.startOffset != 0 : e.startOffset < next) || !blockOk(e.startBlock, e.blockCount)) break;
          out.extents.push_back(e);
          next = e.startOffset + e.blockCount;
        }
      }
    }
  }
  if (!out.extents.empty()) return true;
  // A short-form folder's stale entries: a deleted folder, named below.
  uint64_t parent = 0;
  std::vector<XfsStaleEntry> entries;
  if (XfsStaleShortFormFolder(fork, g, parent, entries)) {
    out.folder = true;
    for (const XfsStaleEntry& e : entries)
      if (turbo_ && deletedNames_.size() < kMaxDeletedNames)
        deletedNames_.push_back({ino, e.inode, e.lowHalfOnly, e.fileType, std::string(e.name)});
    return true;
  }
  return false;
}

bool CXfsController::ReadDeletedInode(uint64_t ino, DeletedData& out) {
  out = DeletedData();
  if (auto logged = loggedFiles_.find(ino); logged != loggedFiles_.end()) {
    out = logged->second;
    CheckDeletedMap(out);
    return true;
  }
  uint64_t sector = 0;
  uint32_t position = 0;
  if (!InodeLocation(ino, sector, position)) return false;
  const XfsGeometry g = Geometry();
  std::vector<uint8_t> inode(inodeSize);
  if (!ReadMetadata(inode.data(), inodeSize, sector * bytesPerSector + position % bytesPerSector)) return false;
  XfsInodeCore core;
  if (!ParseXfsInodeCore(inode, g, core)) return false;
  // Version 3 inodes name themselves: a stale copy elsewhere does not.
  if (g.v5 ? (core.version != 3 || core.inodeNumber != ino) : (core.version != 1 && core.version != 2)) return false;
  out.modificationTime = core.modificationTime;
  out.changeTime = core.changeTime;
  out.modificationNanoseconds = core.modificationNanoseconds;
  out.changeNanoseconds = core.changeNanoseconds;
  if (core.mode == 0) {
    if (!FreedStaleInode(ino, inode, out)) return false;
    // A folder's map puts its leaf or free-index blocks at fixed offsets far
    // past its data blocks: a freed inode that maps one held a folder.
    for (const XfsExtent& e : out.extents)
      if (e.startOffset * uint64_t(blockSize) == kDirectoryLeafOffset ||
          e.startOffset * uint64_t(blockSize) == 2 * kDirectoryLeafOffset)
        out.folder = true;
    if (!out.folder) EstimateSize(out);
  } else {
    // An inode of a chunk freed whole: it reads as it was, size included.
    const uint16_t type = core.Type();
    if (type != kXfsRegular && type != kXfsDirectory) return false;
    std::unique_ptr<CXfsFileNode> node = ReadInode(ino, false);
    if (!node) return false;
    out.folder = type == kXfsDirectory;
    out.typeKnown = true;
    if (node->forkFormat == kXfsLocal) {
      if (!out.folder) return false;
      uint64_t parent = 0;
      std::vector<XfsStaleEntry> entries;
      XfsStaleShortFormFolder(node->fork, g, parent, entries);
      for (const XfsStaleEntry& e : entries)
        if (turbo_ && deletedNames_.size() < kMaxDeletedNames)
          deletedNames_.push_back({ino, e.inode, e.lowHalfOnly, e.fileType, std::string(e.name)});
      return true;
    }
    if (!node->LoadExtents()) return false;
    out.extents = node->extents;
    out.size = core.size;
    out.sizeExact = true;
  }
  CheckDeletedMap(out);
  if (out.folder) out.size = 0;
  return !out.extents.empty() || out.folder;
}

void CXfsController::CollectDeletedFolderNames(uint64_t ino, const DeletedData& data) {
  if (data.extents.empty()) return;
  const XfsGeometry g = Geometry();
  CXfsFileNode folder(this);
  folder.id = ino;
  folder.inodeType = kXfsDirectory;
  folder.extents = data.extents;
  folder.extentsLoaded = true;
  const uint32_t dirBlock = g.DirectoryBlockSize();
  std::vector<uint8_t> block(dirBlock);
  const XfsFreeSpace& free = FreeSpace();
  uint64_t searched = 0;
  for (const XfsExtent& e : data.extents) {
    const uint64_t first = e.startOffset * blockSize;
    const uint64_t last = std::min(kDirectoryLeafOffset, first + uint64_t(e.blockCount) * blockSize);
    for (uint64_t o = (first + dirBlock - 1) / dirBlock * dirBlock; o + dirBlock <= last; o += dirBlock) {
      if (StopRequested() || searched >= kMaxDeletedFolderBytes || deletedFolderBytes_ >= kMaxDeletedFoldersBytes) return;
      searched += dirBlock;
      deletedFolderBytes_ += dirBlock;
      // A block in use again holds someone else's bytes.
      const uint64_t fsb = e.startBlock + (o - first) / blockSize;
      if (!free.AllFree(fsb, dirBlock / blockSize)) continue;
      if (!folder.ReadFileRange(block.data(), o, dirBlock)) continue;
      const XfsDataBlockKind kind = XfsDataBlockKindOf(block, g);
      if (kind == XfsDataBlockKind::None) continue;
      if (g.v5 && be64(block.data() + 40) != ino) continue;
      const size_t end = XfsDataBlockEntriesEnd(block, kind);
      CollectBlockNames(block, g.DirectoryHeaderSize(), end, ino, true);
    }
  }
}

void CXfsController::AddDeletedEntries() {
  CNodeStore* store = Store();
  if (!store || StopRequested()) return;
  LoadChunks();
  FreeSpace();
  const unsigned inodeBits = unsigned(groupBlockLog) + inodesPerBlockLog;
  const uint64_t inodeLimit = inodeBits >= 64 ? ~uint64_t(0) : (uint64_t(groupCount) << inodeBits);

  // Every freed inode of the inode B+trees that still holds a file's map.
  std::unordered_map<uint64_t, DeletedData> deleted;
  for (const auto& [base, chunk] : chunks_) {
    if (StopRequested()) return;
    for (uint32_t i = 0; i < kXfsInodesPerChunk; ++i) {
      if (((chunk.holeMask >> (i / 4)) & 1) || !((chunk.freeMask >> i) & 1)) continue;
      DeletedData data;
      if (ReadDeletedInode(base + i, data)) deleted.emplace(base + i, std::move(data));
    }
  }
  FindFreedChunks(deleted);

  // The log's history: the maps, sizes and times of files the stale forks
  // no longer tell (or tell for an earlier occupant), and their names.
  {
    XfsLogScanner log;
    // Live files' states are of no use; folders' give names.
    log.keep = [this](const XfsLoggedInode& item) {
      return item.mode != 0 && (item.Type() == kXfsDirectory || (item.Type() == kXfsRegular && !Reached(item.inode)));
    };
    ReadLog(log);
    TakeLoggedFiles(log, deleted, true);
    TakeLoggedSizes(log, deleted);
    TakeLoggedNames(log, deleted);
  }
  TakeCarvedSizes(deleted);

  // Names: the numbers whose high half was overwritten are taken as whole
  // when the volume's numbers fit in 32 bits, else completed from the folder.
  auto resolve = [&](DeletedName& n) {
    if (n.lowHalfOnly && inodeLimit > (uint64_t(1) << 32)) n.inode |= n.parent & ~uint64_t(0xFFFFFFFF);
    return n.inode < inodeLimit;
  };
  // Names that lead to an inode outside every chunk of the trees: a chunk
  // freed whole, whose inodes still read as they were. Folders found deleted
  // add their own names, so this runs until no name is new.
  std::set<uint64_t> probedChunks;
  std::set<uint64_t> searchedFolders;
  // Folders of chunks freed whole read as they were: their entries, all
  // removed, name what was below them.
  std::vector<uint64_t> chunkFolders;
  for (const auto& [ino, data] : deleted)
    if (data.folder && !data.extents.empty()) chunkFolders.push_back(ino);
  std::sort(chunkFolders.begin(), chunkFolders.end());
  for (const uint64_t ino : chunkFolders) {
    if (StopRequested() || searchedFolders.size() >= kMaxDeletedFolders) break;
    searchedFolders.insert(ino);
    CollectDeletedFolderNames(ino, deleted[ino]);
  }
  for (size_t at = 0; at < deletedNames_.size() && !StopRequested(); ++at) {
    // Reading inodes below adds names: no reference into the list is kept.
    if (!resolve(deletedNames_[at])) continue;
    const uint64_t ino = deletedNames_[at].inode;
    const uint8_t fileType = deletedNames_[at].fileType;
    if (!deleted.count(ino) && !ChunkOf(ino)) {
      const uint64_t chunkBase = ino & ~uint64_t(kXfsInodesPerChunk - 1);
      if (probedChunks.insert(chunkBase).second) {
        for (uint32_t i = 0; i < kXfsInodesPerChunk; ++i) {
          const uint64_t candidate = chunkBase + i;
          uint64_t sector = 0;
          uint32_t position = 0;
          if (Reached(candidate) || !InodeLocation(candidate, sector, position)) continue;
          // The chunk's blocks must be free: in use, they hold something else.
          const uint64_t byte = sector * bytesPerSector + position % bytesPerSector;
          const uint64_t block = byte / blockSize;
          const uint64_t group = block / blocksPerGroup;
          if (!FreeSpace().AllFree((group << groupBlockLog) | (block % blocksPerGroup), 1)) continue;
          DeletedData data;
          if (ReadDeletedInode(candidate, data)) deleted.emplace(candidate, std::move(data));
        }
      }
    }
    auto found = deleted.find(ino);
    if (found == deleted.end()) continue;
    if (fileType == kFileTypeDirectory && !found->second.folder) {
      if (found->second.typeKnown) {
        // The inode's last occupant was a file: the name is of a folder
        // that held the inode before. What names what was below it is the
        // stale fork the log's file did not overwrite on disk.
        auto earlier = earlierFolders_.find(ino);
        if (earlier != earlierFolders_.end() && searchedFolders.size() < kMaxDeletedFolders &&
            searchedFolders.insert(ino).second)
          CollectDeletedFolderNames(ino, earlier->second);
        continue;
      }
      // A freed block-form folder's map reads like a file's: the entry's
      // file type tells.
      found->second.folder = true;
    }
    if (found->second.folder && searchedFolders.size() < kMaxDeletedFolders && searchedFolders.insert(ino).second) {
      found->second.size = 0;
      CollectDeletedFolderNames(ino, found->second);
    }
  }

  // The records. A name whose inode is in use again (or never had data
  // here) is listed with its size unknown; a file's data without a name goes
  // to "Lost Folders".
  std::set<std::tuple<uint64_t, uint64_t, std::string>> listed;
  std::set<uint64_t> named;
  size_t names = 0, withData = 0, overwritten = 0;
  // The node judges each record's condition from what is found here.
  TakeClaims(deleted);
  listing_ = &deleted;
  struct EndListing {
    const std::unordered_map<uint64_t, DeletedData>*& listing;
    ~EndListing() { listing = nullptr; }
  } endListing{listing_};
  auto add = [&](uint64_t parent, uint64_t ino, const std::string& name, const DeletedData* data, bool folder) {
    NodeRecord record;
    record.id = ino;
    record.parentId = parent;
    record.flags = folder ? NodeFlags::kFolder : 0;
    NodeTimes times;
    if (data) {
      record.size = folder ? 0 : data->size;
      times = data->Times();
      record.modificationTime = ClampSeconds(data->modificationTime);
      record.creationTime = ClampSeconds(data->changeTime);
      if (!folder && !data->sizeExact) record.flags |= NodeFlags::kSizeEstimated;
      uint64_t sector = 0;
      uint32_t position = 0;
      if (InodeLocation(ino, sector, position)) record.dataStartSector = sector;
    } else {
      if (!folder) record.flags |= NodeFlags::kSizeEstimated;
      // A freed inode nothing took since keeps the deleted file's times.
      XfsInodeCore core;
      if (!Reached(ino) && FreedNow(ino) && DiskCore(ino, core) && core.mode == 0) {
        times = {{core.changeTime, core.changeNanoseconds}, {core.modificationTime, core.modificationNanoseconds}};
        record.modificationTime = ClampSeconds(core.modificationTime);
        record.creationTime = ClampSeconds(core.changeTime);
      }
    }
    Classify(record);
    if (record.flags & NodeFlags::kConditionPartial) ++overwritten;
    wideName_.assign(name.begin(), name.end());
    for (size_t i = 0; i < name.size(); ++i) wideName_[i] = static_cast<unsigned char>(name[i]);
    record.nameOffset = store->namesSize;
    record.nameLength = static_cast<uint16_t>(wideName_.size());
    store->AddEntry(record, wideName_, &times);
  };
  // Where an inode held several files the log knows, the log position a
  // name was first seen at (made with its file) tells whose it is.
  std::map<std::tuple<uint64_t, uint64_t, std::string>, uint64_t> firstSeen;
  if (!earlierFiles_.empty())
    for (const DeletedName& n : deletedNames_)
      if (n.lsn && earlierFiles_.count(n.inode)) {
        uint64_t& at = firstSeen.try_emplace({n.parent, n.inode, n.name}, n.lsn).first->second;
        at = std::min(at, n.lsn);
      }
  for (const DeletedName& n : deletedNames_) {
    if (StopRequested()) return;
    if (n.inode >= inodeLimit || !listed.emplace(n.parent, n.inode, n.name).second) continue;
    // A stale copy of an entry the folder still holds names a live file.
    if (Reached(n.inode) && liveNames_.count(LiveNameKey(n.parent, n.inode, n.name))) continue;
    ++names;
    // A name whose inode is live again names that inode's new file, not
    // the deleted one: its data is not offered. Nor is it where the name's
    // file type is not the type the inode's last occupant had: the name is
    // of an earlier one.
    const DeletedData* found = ListedDeleted(n.inode);
    if (found && found->typeKnown && n.fileType != 0 &&
        (n.fileType == kFileTypeDirectory) != found->folder)
      found = nullptr;
    const bool folder = n.fileType == kFileTypeDirectory || (found && found->folder);
    if (!found) {
      add(n.parent, n.inode, n.name, nullptr, folder);
      continue;
    }
    if (!folder && found->firstLsn) {
      // A name seen before the inode's last file was made is of the latest
      // earlier file made by then.
      const auto seen = firstSeen.find({n.parent, n.inode, n.name});
      const auto earlier = earlierFiles_.find(n.inode);
      if (seen != firstSeen.end() && earlier != earlierFiles_.end() && seen->second < found->firstLsn) {
        const DeletedData* older = nullptr;
        for (const DeletedData& e : earlier->second)
          if (e.firstLsn <= seen->second) older = &e;
        if (older) {
          ++withData;
          add(n.parent, n.inode, n.name, older, false);
          continue;
        }
      }
    }
    named.insert(n.inode);
    ++withData;
    add(n.parent, n.inode, n.name, found, folder);
  }
  size_t lost = 0;
  std::vector<uint64_t> unnamed;
  for (const auto& [ino, data] : deleted)
    if (!named.count(ino) && !data.extents.empty() && !data.folder && !Reached(ino)) unnamed.push_back(ino);
  std::sort(unnamed.begin(), unnamed.end());
  for (const uint64_t ino : unnamed) {
    if (StopRequested()) return;
    add(kLostFoldersId, ino, "inode " + std::to_string(ino), &deleted[ino], false);
    ++lost;
  }
  Log(std::to_string(names) + " deleted names, " + std::to_string(withData) + " of them with data; " +
          std::to_string(lost) + " deleted files without a name",
      std::to_string(overwritten) + " deleted files partly overwritten; those without a name are listed under \"Lost Folders\" by inode number",
      kLogInformation);
}

void CXfsController::TakeClaims(const std::unordered_map<uint64_t, DeletedData>& deleted) {
  claims_.clear();
  longestClaim_ = 0;
  // Only maps known to be of the file whose time they carry: a freed
  // inode's stale fork can be an earlier occupant's under the last one's
  // times.
  auto claim = [&](const DeletedData& d) {
    if (d.folder || !d.typeKnown) return;
    for (const XfsExtent& e : d.extents) {
      if (e.unwritten || e.blockCount == 0 || claims_.size() >= kMaxClaims) continue;
      claims_.push_back({e.startBlock, e.startBlock + e.blockCount,
                         static_cast<int32_t>(ClampSeconds(d.modificationTime))});
      longestClaim_ = std::max<uint64_t>(longestClaim_, e.blockCount);
    }
  };
  for (const auto& [ino, data] : deleted) claim(data);
  for (const auto& [ino, list] : earlierFiles_)
    for (const DeletedData& d : list) claim(d);
  std::sort(claims_.begin(), claims_.end(), [](const BlockClaim& a, const BlockClaim& b) { return a.start < b.start; });
}

uint64_t CXfsController::LaterFileRun(uint64_t block, uint64_t count, uint32_t modificationTime, bool& taken) const {
  taken = false;
  const uint64_t end = block + count;
  const int32_t mine = static_cast<int32_t>(modificationTime);
  uint64_t takenUntil = block, nextTaken = end;
  const uint64_t from = block > longestClaim_ ? block - longestClaim_ : 0;
  auto it = std::lower_bound(claims_.begin(), claims_.end(), from,
                             [](const BlockClaim& c, uint64_t at) { return c.start < at; });
  for (; it != claims_.end() && it->start < end; ++it) {
    if (it->modificationTime <= mine || it->end <= block) continue;
    if (it->start <= block) takenUntil = std::max(takenUntil, it->end);
    else nextTaken = std::min(nextTaken, it->start);
  }
  if (takenUntil > block) {
    taken = true;
    return std::min(takenUntil, end) - block;
  }
  return nextTaken - block;
}

const CXfsController::DeletedData* CXfsController::EarlierFileFor(uint64_t ino, uint64_t size,
                                                                  uint32_t modificationTime) const {
  const auto earlier = earlierFiles_.find(ino);
  if (earlier == earlierFiles_.end()) return nullptr;
  auto matches = [&](const DeletedData& d) {
    return d.size == size && ClampSeconds(d.modificationTime) == modificationTime;
  };
  // The last file first: an earlier one only where the record is not of it.
  if (const auto last = loggedFiles_.find(ino); last != loggedFiles_.end() && matches(last->second)) return nullptr;
  for (const DeletedData& e : earlier->second)
    if (matches(e)) return &e;
  return nullptr;
}

const CXfsController::DeletedData* CXfsController::ListedDeleted(uint64_t ino) const {
  if (!listing_ || Reached(ino)) return nullptr;
  const auto found = listing_->find(ino);
  return found == listing_->end() ? nullptr : &found->second;
}

void CXfsController::BeginDeletedSearch() {
  turbo_ = true;
  deletedNames_.clear();
  chunks_.clear();
  chunksLoaded_ = false;
  freeSpace_ = XfsFreeSpace();
  deletedFolderBytes_ = 0;
  liveNames_.clear();
  earlierFolders_.clear();
  earlierFiles_.clear();
  claims_.clear();
  longestClaim_ = 0;
  // The log is read again for this scan; what it gave stays after the scan,
  // for copies of the files it listed.
  loggedFiles_.clear();
  loggedFilesRead_ = false;
}

void CXfsController::EndDeletedSearch() {
  turbo_ = false;
  deletedNames_ = {};
  liveNames_ = {};
  earlierFolders_ = {};
  chunks_ = {};
  chunksLoaded_ = false;
}
