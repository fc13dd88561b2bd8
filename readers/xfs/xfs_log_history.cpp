// The internal log as history for the Turbo Scan: a deleted file's last
// logged inode core gives its map, size and times; logged folder blocks and
// short-form forks give the names the folders no longer hold. The whole log
// area is read once, front to back, records of earlier cycles included.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "engine/byte_order.h"
#include "engine/process_log.h"
#include "readers/xfs/ondisk/bmap_btree.h"
#include "readers/xfs/ondisk/directory.h"
#include "readers/xfs/ondisk/log_records.h"
#include "readers/xfs/ondisk/stale.h"
#include "readers/xfs/xfs_controller.h"

using zr::be16;
using zr::be32;
using zr::be64;

namespace {

constexpr uint32_t kLogPiece = 4u << 20;
// Earlier files kept for one inode: a few generations are plausible, more
// are a volume whose inodes churn (or damage).
constexpr size_t kMaxEarlierFiles = 16;
// A record with its header sectors is at most 256 KiB + 8 sectors: a window
// that holds this much past the searched part holds every record whose
// header lies in it.
constexpr uint32_t kLogOverlap = 512u << 10;
// Map blocks read for one deleted file's logged B+tree root, at most.
constexpr size_t kMaxLoggedMapBlocks = 4096;

}  // namespace

uint64_t CXfsController::LiveNameKey(uint64_t parent, uint64_t ino, std::string_view name) {
  uint64_t h = 1469598103934665603ull ^ parent;
  h = (h * 1099511628211ull) ^ ino;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

void CXfsController::ReadLog(XfsLogScanner& scanner) {
  std::vector<uint8_t> sb(std::max<uint32_t>(bytesPerSector, 512));
  if (StopRequested() || !ReadVolumeBytes(sb.data(), bytesPerSector, 0)) return;
  const uint64_t logStart = be64(sb.data() + 48);
  const uint64_t logBlocks = be32(sb.data() + 96);
  uint64_t sector = 0;
  if (logStart == 0 || logBlocks == 0 || blockSize == 0 || !BlockToSector(logStart, sector) ||
      (logStart & ((uint64_t(1) << groupBlockLog) - 1)) + logBlocks > blocksPerGroup)
    return;
  const uint64_t logBytes = logBlocks * blockSize;
  const uint64_t logSectors = logBytes / 512;
  const uint64_t base = sector * bytesPerSector;
  // A record that runs past the end of the area goes on at its start: the
  // first bytes of the area follow its last piece.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kLogOverlap, logBytes)));
  const bool headRead = ReadVolumeBytes(head.data(), static_cast<uint32_t>(head.size()), base);
  if (!headRead) head.clear();
  std::vector<uint8_t> window;
  uint64_t windowFirst = 0;  // log sector of window[0]
  uint64_t next = 0;
  size_t unreadable = 0;
  while (next < logSectors && !StopRequested()) {
    // Keep from `next` on, then read on to a piece and an overlap past it.
    if (next > windowFirst) {
      const uint64_t drop = std::min<uint64_t>((next - windowFirst) * 512, window.size());
      window.erase(window.begin(), window.begin() + static_cast<ptrdiff_t>(drop));
      windowFirst = next;
    }
    const uint64_t want = std::min<uint64_t>(logBytes - windowFirst * 512, uint64_t(kLogPiece) + kLogOverlap);
    // The piece after this one is read by the source while this one is parsed.
    const uint64_t ahead = windowFirst * 512 + want;
    if (ahead < logBytes) PrefetchBytes(base + ahead, std::min<uint64_t>(kLogPiece, logBytes - ahead));
    while (window.size() < want) {
      const uint64_t at = windowFirst * 512 + window.size();
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kLogPiece, want - window.size()));
      const size_t old = window.size();
      window.resize(old + length);
      if (!ReadVolumeBytes(window.data() + old, length, base + at)) {
        // An unreadable piece holds no record: zeros are no header.
        std::fill(window.begin() + static_cast<ptrdiff_t>(old), window.end(), 0);
        ++unreadable;
      }
    }
    const bool last = windowFirst * 512 + window.size() >= logBytes;
    const size_t own = window.size();
    if (last) window.insert(window.end(), head.begin(), head.end());
    const uint64_t search = last ? logSectors - windowFirst : std::min<uint64_t>(kLogPiece / 512, logSectors - windowFirst);
    next = std::max(next + 1, scanner.Scan(window, windowFirst, next, search));
    window.resize(own);
  }
  if (!headRead && !StopRequested())
    Log("The start of the internal log could not be read (Turbo Scan history)",
        "a record that runs past the end of the log area and on at its start is not read", kLogError);
  if (scanner.Truncated())
    Log("The internal log holds more than the Turbo Scan keeps of it (Turbo Scan history)",
        std::to_string(scanner.Inodes().size()) + " logged inodes and " + std::to_string(scanner.Buffers().size()) +
            " logged blocks kept; deleted files logged past that may be missing",
        kLogError);
  if (unreadable)
    Log("Parts of the internal log could not be read (Turbo Scan history)",
        std::to_string(unreadable) + " pieces of up to 4 MiB skipped: deleted files logged there are not found",
        kLogError);
}

bool CXfsController::LoggedMapBlock(uint64_t fsb, uint64_t ino, uint64_t lsn, const XfsLogScanner& log,
                                    const std::multimap<uint64_t, size_t>& buffersAt, std::vector<uint8_t>& out) {
  uint64_t sector = 0;
  if (!BlockToSector(fsb, sector)) return false;
  const XfsGeometry g = Geometry();
  std::vector<uint8_t> block(blockSize);
  if (!ReadMetadata(block.data(), blockSize, sector * bytesPerSector)) std::fill(block.begin(), block.end(), 0);
  // The block as the last logged change up to `lsn` left it (the state the
  // inode's logged core goes with; changes are laid over the disk's bytes
  // in log order), else as the disk holds it. A deletion then empties the
  // map from its end, in later records.
  bool found = false;
  auto consider = [&](const std::vector<uint8_t>& version) {
    XfsBmapBlock header;
    if (!ParseXfsBmapBlock(version, g, header) || !header.magicOk) return;
    if (g.v5 && be64(version.data() + 56) != ino) return;
    out = version;
    found = true;
  };
  consider(block);
  const uint64_t daddr = sector * bytesPerSector / 512;
  std::vector<size_t> versions;
  auto [from, to] = buffersAt.equal_range(daddr);
  for (auto it = from; it != to; ++it) versions.push_back(it->second);
  std::sort(versions.begin(), versions.end(), [&](size_t a, size_t b) {
    const XfsLoggedBuffer &x = log.Buffers()[a], &y = log.Buffers()[b];
    return x.lsn != y.lsn ? x.lsn < y.lsn : x.sequence < y.sequence;
  });
  for (const size_t i : versions) {
    const XfsLoggedBuffer& b = log.Buffers()[i];
    if (b.lsn > lsn) break;
    if (b.kind != kXfsLogBufferBtree || b.length != blockSize) continue;
    for (const auto& r : b.regions)
      if (r.offset + r.bytes.size() <= block.size()) std::copy(r.bytes.begin(), r.bytes.end(), block.begin() + r.offset);
    consider(block);
  }
  return found;
}

bool CXfsController::LoggedMap(const XfsLoggedInode& item, const XfsLogScanner& log,
                               const std::multimap<uint64_t, size_t>& buffersAt, std::vector<XfsExtent>& out) {
  out.clear();
  const XfsGeometry g = Geometry();
  const uint64_t groupMask = (uint64_t(1) << groupBlockLog) - 1;
  auto blockOk = [&](const XfsExtent& e) {
    uint64_t sector = 0;
    return e.blockCount != 0 && BlockToSector(e.startBlock, sector) && (e.startBlock & groupMask) + e.blockCount <= blocksPerGroup;
  };
  std::vector<XfsExtent> records;
  if ((item.fields & kXfsLogDataExtents) && item.format == kXfsExtents) {
    for (size_t at = 0; at + 16 <= item.dataFork.size(); at += 16) records.push_back(DecodeXfsExtent(item.dataFork.data() + at));
  } else if ((item.fields & kXfsLogDataBtreeRoot) && item.format == kXfsBtree) {
    const std::vector<uint8_t> root = XfsLoggedRootToDiskRoot(item.dataFork, g.BmapHeaderSize());
    uint16_t level = 0;
    std::vector<uint64_t> pointers;
    if (root.empty() || !ParseXfsBmapRoot(root, level, pointers)) return false;
    std::set<uint64_t> seen;
    std::vector<uint8_t> block;
    for (int depth = int(level) - 1; depth >= 0 && !pointers.empty(); --depth) {
      std::vector<uint64_t> below;
      for (const uint64_t fsb : pointers) {
        if (seen.size() >= kMaxLoggedMapBlocks || !seen.insert(fsb).second) return false;
        if (!LoggedMapBlock(fsb, item.inode, item.lsn, log, buffersAt, block)) return false;
        XfsBmapBlock header;
        if (!ParseXfsBmapBlock(block, g, header) || header.level != depth) return false;
        if (depth > 0) {
          XfsBmapBlockPointers(block, g, header, below);
        } else {
          const size_t first = g.BmapHeaderSize();
          for (size_t i = 0; i < header.recordCount && first + (i + 1) * 16 <= block.size(); ++i)
            records.push_back(DecodeXfsExtent(block.data() + first + i * 16));
        }
      }
      pointers.swap(below);
    }
  } else {
    return false;
  }
  // A logged map is the file's own: it needs no start at offset 0 (a file
  // may begin with a hole), only file order and blocks of the volume.
  // The map must be as long as the core says (a map block of another
  // moment would not be).
  if (item.extentCount && records.size() > item.extentCount) records.resize(item.extentCount);
  if (item.extentCount && records.size() < item.extentCount) return false;
  uint64_t next = 0;
  for (const XfsExtent& e : records) {
    if (e.startOffset < next || !blockOk(e)) break;
    out.push_back(e);
    next = e.startOffset + e.blockCount;
  }
  return !out.empty() && out.size() == records.size();
}

void CXfsController::CheckDeletedMap(DeletedData& data) {
  const uint64_t groupMask = (uint64_t(1) << groupBlockLog) - 1;
  std::erase_if(data.extents, [&](const XfsExtent& e) {
    uint64_t s = 0;
    return e.blockCount == 0 || !BlockToSector(e.startBlock, s) || (e.startBlock & groupMask) + e.blockCount > blocksPerGroup;
  });
}

bool CXfsController::FreedNow(uint64_t ino) const {
  if (Reached(ino)) return false;
  uint64_t sector = 0;
  uint32_t position = 0;
  if (!InodeLocation(ino, sector, position)) return false;
  // An inode the trees say is in use is a live file (or a lost one), never
  // a deleted one; outside every chunk it was freed with its chunk.
  const XfsInodeChunk* chunk = ChunkOf(ino);
  return !chunk || ((chunk->freeMask >> (ino % kXfsInodesPerChunk)) & 1);
}

bool CXfsController::FreedOnDisk(uint64_t ino) {
  uint64_t sector = 0;
  uint32_t position = 0;
  if (!InodeLocation(ino, sector, position)) return false;
  const uint64_t byte = sector * bytesPerSector + position % bytesPerSector;
  std::vector<uint8_t> inode(inodeSize);
  XfsInodeCore core;
  if (ReadMetadata(inode.data(), inodeSize, byte) && ParseXfsInodeCore(inode, Geometry(), core) && core.mode == 0) return true;
  // An inode of a chunk freed whole reads as it was, in free space.
  const uint64_t block = byte / blockSize;
  const uint64_t group = block / blocksPerGroup;
  return FreeSpace().AllFree((group << groupBlockLog) | (block % blocksPerGroup), 1);
}

void CXfsController::LoadLoggedFiles() {
  if (loggedFilesRead_) return;
  loggedFilesRead_ = true;
  XfsLogScanner log;
  log.keep = [](const XfsLoggedInode& item) {
    return item.Type() == kXfsRegular || item.Type() == kXfsDirectory;
  };
  ReadLog(log);
  std::unordered_map<uint64_t, DeletedData> found;
  TakeLoggedFiles(log, found, false);
}

void CXfsController::TakeLoggedFiles(const XfsLogScanner& log, std::unordered_map<uint64_t, DeletedData>& deleted,
                                     bool walked) {
  const XfsGeometry g = Geometry();
  std::multimap<uint64_t, size_t> buffersAt;
  for (size_t i = 0; i < log.Buffers().size(); ++i) buffersAt.emplace(log.Buffers()[i].sector, i);
  // Each freed inode's logged states, oldest first.
  std::unordered_map<uint64_t, std::vector<const XfsLoggedInode*>> states;
  for (const XfsLoggedInode& item : log.Inodes()) {
    if (item.mode == 0 || (item.Type() != kXfsRegular && item.Type() != kXfsDirectory)) continue;
    if (g.v5 && (item.version != 3 || item.coreInode != item.inode)) continue;
    states[item.inode].push_back(&item);
  }
  size_t files = 0, folders = 0;
  std::vector<XfsExtent> map;
  for (auto& [ino, list] : states) {
    if (StopRequested()) return;
    if (walked ? !FreedNow(ino) : !FreedOnDisk(ino)) continue;
    std::sort(list.begin(), list.end(), [](const XfsLoggedInode* a, const XfsLoggedInode* b) {
      return a->lsn != b->lsn ? a->lsn < b->lsn : a->sequence < b->sequence;
    });
    // The last file the inode held: its generation.
    const uint32_t generation = list.back()->generation;
    const uint16_t type = list.back()->Type();
    // Earlier files the inode held (other generations): kept with the log
    // position they were made at, for the names logged with them.
    earlierFiles_.erase(ino);
    for (size_t at = 0; at < list.size();) {
      size_t end = at;
      while (end < list.size() && list[end]->generation == list[at]->generation && list[end]->Type() == list[at]->Type())
        ++end;
      if (list[at]->Type() == kXfsRegular && list[at]->generation != generation &&
          earlierFiles_[ino].size() < kMaxEarlierFiles) {
        const std::vector<const XfsLoggedInode*> group(list.begin() + at, list.begin() + end);
        const XfsLoggedInode* last = nullptr;
        DeletedData older;
        if (FittingMap(group, log, buffersAt, older.extents, last)) {
          older.size = last->size;
          older.sizeExact = true;
          older.modificationTime = last->modificationSeconds;
          older.changeTime = last->changeSeconds;
          older.modificationNanoseconds = last->modificationNanoseconds;
          older.changeNanoseconds = last->changeNanoseconds;
          older.typeKnown = true;
          older.firstLsn = group.front()->lsn;
          CheckDeletedMap(older);
          if (!older.extents.empty()) earlierFiles_[ino].push_back(std::move(older));
        }
      }
      at = end;
    }
    if (earlierFiles_[ino].empty()) earlierFiles_.erase(ino);
    std::erase_if(list, [&](const XfsLoggedInode* s) { return s->generation != generation || s->Type() != type; });
    DeletedData data;
    data.folder = type == kXfsDirectory;
    data.firstLsn = list.front()->lsn;
    const XfsLoggedInode* chosen = nullptr;
    const XfsLoggedInode* fileLast = nullptr;
    if (!data.folder && FittingMap(list, log, buffersAt, map, fileLast)) {
      data.extents = map;
      chosen = fileLast;
    }
    for (auto it = list.rbegin(); data.folder && it != list.rend() && !chosen; ++it) {
      if ((*it)->fields & kXfsLogDataLocal) {
        chosen = *it;
      } else if (LoggedMap(**it, log, buffersAt, map)) {
        data.extents = map;
        chosen = *it;
      }
    }
    if (chosen && data.folder && data.extents.empty()) {
      // A folder whose last state is short-form had blocks before it
      // shrank: their stale entries name what was removed while it had
      // them. The newest logged map, else the map the disk still holds
      // (a freed inode's stale fork, an inode of a chunk freed whole).
      for (auto it = list.rbegin(); it != list.rend() && data.extents.empty(); ++it)
        if (LoggedMap(**it, log, buffersAt, map)) data.extents = map;
      if (auto before = deleted.find(ino); data.extents.empty() && walked && before != deleted.end() &&
                                           (before->second.folder || !before->second.typeKnown))
        data.extents = before->second.extents;
    }
    if (!chosen && !data.folder) {
      // A file logged only empty was empty.
      const bool everMapped = std::any_of(list.begin(), list.end(), [](const XfsLoggedInode* s) {
        return s->size != 0 || (s->fields & (kXfsLogDataExtents | kXfsLogDataBtreeRoot));
      });
      if (everMapped) continue;
      chosen = list.back();
    }
    if (!chosen) {
      if (!deleted.count(ino)) {
        // A folder logged without its entries: named, its entries elsewhere.
        data.modificationTime = list.back()->modificationSeconds;
        data.changeTime = list.back()->changeSeconds;
        data.modificationNanoseconds = list.back()->modificationNanoseconds;
        data.changeNanoseconds = list.back()->changeNanoseconds;
        deleted.emplace(ino, std::move(data));
        ++folders;
      }
      continue;
    }
    const XfsLoggedInode* last = chosen;
    data.size = data.folder ? 0 : last->size;
    data.sizeExact = true;
    data.modificationTime = last->modificationSeconds;
    data.changeTime = last->changeSeconds;
    data.modificationNanoseconds = last->modificationNanoseconds;
    data.changeNanoseconds = last->changeNanoseconds;
    // The freed inode on disk, one generation on, changed when it was
    // deleted: that time is the later change.
    XfsInodeCore core;
    if (DiskCore(ino, core) && core.mode == 0 && generation + 1 == core.generation &&
        core.changeTime > data.changeTime)
      data.changeTime = core.changeTime;
    CheckDeletedMap(data);
    data.typeKnown = true;
    if (!data.folder && !data.extents.empty()) loggedFiles_[ino] = data;
    // The stale fork told of another occupant than the log's last: kept, in
    // case it was a folder that names point into.
    if (auto before = deleted.find(ino); walked && before != deleted.end() && !before->second.typeKnown &&
                                         !data.folder && before->second.extents != data.extents)
      earlierFolders_[ino] = std::move(before->second);
    deleted[ino] = std::move(data);
    ++(type == kXfsDirectory ? folders : files);
  }
  loggedFilesRead_ = true;
  if (walked && (files || folders))
    Log("The internal log holds " + std::to_string(files) + " deleted files and " + std::to_string(folders) +
            " deleted folders",
        "their maps, sizes and times are the last the log holds", kLogInformation);
}

bool CXfsController::FittingMap(const std::vector<const XfsLoggedInode*>& states, const XfsLogScanner& log,
                                const std::multimap<uint64_t, size_t>& buffersAt, std::vector<XfsExtent>& map,
                                const XfsLoggedInode*& last) {
  // The newest state with a map that holds its size: a deletion logs the
  // size 0 first, then empties the map from its end.
  auto chosen = states.rend();
  for (auto it = states.rbegin(); it != states.rend(); ++it) {
    if ((*it)->size == 0 || !LoggedMap(**it, log, buffersAt, map)) continue;
    const XfsExtent& e = map.back();
    if ((e.startOffset + e.blockCount) * uint64_t(blockSize) < (*it)->size) continue;
    chosen = it;
    break;
  }
  if (chosen == states.rend()) return false;
  // Later states that still fit the map (times, a size within it) are the
  // file's last.
  const XfsExtent& e = map.back();
  const uint64_t mappedEnd = (e.startOffset + e.blockCount) * uint64_t(blockSize);
  last = *chosen;
  for (auto it = chosen.base(); it != states.end(); ++it)
    if ((*it)->size != 0 && (*it)->size <= mappedEnd) last = *it;
  return true;
}

void CXfsController::TakeLoggedSizes(const XfsLogScanner& log, std::unordered_map<uint64_t, DeletedData>& deleted) {
  // A stale fork's map with a logged core of the same inode whose size ends
  // inside the map's last block: the size is the file's.
  for (const XfsLoggedInode& item : log.Inodes()) {
    if (item.Type() != kXfsRegular || item.size == 0) continue;
    if (Geometry().v5 && item.coreInode != item.inode) continue;
    auto found = deleted.find(item.inode);
    if (found == deleted.end() || found->second.sizeExact || found->second.folder || found->second.extents.empty()) continue;
    const XfsExtent& last = found->second.extents.back();
    const uint64_t mappedEnd = (last.startOffset + last.blockCount) * uint64_t(blockSize);
    if (item.size > mappedEnd || item.size <= mappedEnd - blockSize) continue;
    found->second.size = item.size;
    found->second.sizeExact = true;
    found->second.modificationTime = item.modificationSeconds;
    found->second.changeTime = item.changeSeconds;
    found->second.modificationNanoseconds = item.modificationNanoseconds;
    found->second.changeNanoseconds = item.changeNanoseconds;
  }
}

bool CXfsController::DiskCore(uint64_t ino, XfsInodeCore& core) {
  uint64_t sector = 0;
  uint32_t position = 0;
  if (!InodeLocation(ino, sector, position)) return false;
  std::vector<uint8_t> inode(inodeSize);
  return ReadMetadata(inode.data(), inodeSize, sector * bytesPerSector + position % bytesPerSector) &&
         ParseXfsInodeCore(inode, Geometry(), core) && (!Geometry().v5 || core.inodeNumber == ino);
}

void CXfsController::TakeLoggedNames(const XfsLogScanner& log, std::unordered_map<uint64_t, DeletedData>& deleted) {
  const XfsGeometry g = Geometry();
  auto take = [&](uint64_t parent, uint64_t ino, uint8_t fileType, std::string_view name, uint64_t lsn) {
    if (!XfsPlausibleName(name) || deletedNames_.size() >= (size_t(1) << 22)) return;
    if (!deleted.count(ino)) {
      // A deleted folder holds no data of its own: its freed inode is
      // enough (its entries name what was below it).
      XfsInodeCore core;
      if (fileType != 2 || !FreedNow(ino) || !DiskCore(ino, core) || core.mode != 0) return;
      DeletedData folder;
      folder.folder = true;
      folder.modificationTime = core.modificationTime;
      folder.changeTime = core.changeTime;
      folder.modificationNanoseconds = core.modificationNanoseconds;
      folder.changeNanoseconds = core.changeNanoseconds;
      deleted.emplace(ino, std::move(folder));
    }
    deletedNames_.push_back({parent, ino, false, fileType, std::string(name), lsn});
  };
  // Short-form folders as each logged state held them.
  std::vector<XfsDirectoryEntry> entries;
  for (const XfsLoggedInode& item : log.Inodes()) {
    if (StopRequested()) return;
    if (item.Type() != kXfsDirectory || !(item.fields & kXfsLogDataLocal) || item.dataFork.empty()) continue;
    if (g.v5 && item.coreInode != item.inode) continue;
    uint32_t alt = 0;
    entries.clear();
    ParseXfsShortFormDirectory(item.dataFork, g, false, alt, entries);
    for (const XfsDirectoryEntry& e : entries) take(item.inode, e.inode, e.fileType, e.name, item.lsn);
  }
  // Folder blocks: each logged change laid over the block as it was before
  // it (the disk's bytes, then the earlier changes). Only V5 blocks name
  // their folder.
  if (!g.v5) return;
  std::map<uint64_t, std::vector<size_t>> byBlock;
  for (size_t i = 0; i < log.Buffers().size(); ++i) {
    const XfsLoggedBuffer& b = log.Buffers()[i];
    if (b.kind == kXfsLogBufferDirectoryBlock || b.kind == kXfsLogBufferDirectoryData) byBlock[b.sector].push_back(i);
  }
  std::vector<uint8_t> block;
  std::vector<XfsStaleEntry> found;
  for (auto& [daddr, list] : byBlock) {
    if (StopRequested()) return;
    std::sort(list.begin(), list.end(), [&](size_t a, size_t b) {
      const XfsLoggedBuffer &x = log.Buffers()[a], &y = log.Buffers()[b];
      return x.lsn != y.lsn ? x.lsn < y.lsn : x.sequence < y.sequence;
    });
    const uint32_t length = log.Buffers()[list.front()].length;
    if (length == 0 || length != g.DirectoryBlockSize()) continue;
    block.assign(length, 0);
    if (!ReadMetadata(block.data(), length, daddr * 512)) std::fill(block.begin(), block.end(), 0);
    for (const size_t i : list) {
      const XfsLoggedBuffer& b = log.Buffers()[i];
      if (b.length != length) continue;
      for (const auto& r : b.regions) std::copy(r.bytes.begin(), r.bytes.end(), block.begin() + r.offset);
      const XfsDataBlockKind kind = XfsDataBlockKindOf(block, g);
      if (kind == XfsDataBlockKind::None) continue;
      const uint64_t owner = be64(block.data() + 40);
      found.clear();
      XfsAllBlockEntries(block, g, g.DirectoryHeaderSize(), XfsDataBlockEntriesEnd(block, kind), found);
      for (const XfsStaleEntry& e : found)
        take(owner, e.lowHalfOnly ? (e.inode | (owner & ~uint64_t(0xFFFFFFFF))) : e.inode, e.fileType, e.name, b.lsn);
    }
  }
}
