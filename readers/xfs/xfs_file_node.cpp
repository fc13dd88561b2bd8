#include "readers/xfs/xfs_file_node.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/byte_order.h"
#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/file_data.h"
#include "engine/process_log.h"
#include "engine/message_sink.h"
#include "engine/progress.h"
#include "platform/sector_device.h"
#include "readers/xfs/ondisk/bmap_btree.h"
#include "readers/xfs/ondisk/inode.h"
#include "readers/xfs/xfs_controller.h"

namespace {

// Deepest data-fork B+tree accepted (the root's level). Real trees need
// level 3 only beyond half a million extents.
constexpr uint16_t kMaxBmapLevel = 5;
// Extents kept for one file; a larger map is damage or beyond what a
// recovery tool should hold in memory.
constexpr size_t kMaxExtents = size_t(1) << 21;

}  // namespace

CXfsFileNode::~CXfsFileNode() = default;

bool CXfsFileNode::DescendBmapTree(std::vector<std::pair<uint64_t, uint16_t>>& queue) {
  const XfsGeometry g = volume->Geometry();
  std::vector<uint8_t> block(volume->blockSize);
  std::unordered_set<uint64_t> visited;
  size_t head = 0;
  uint64_t previousOnLevel = 0;
  uint16_t currentLevel = 0;
  while (head < queue.size() && queue[head].second > 1) {
    const auto [blockNumber, tag] = queue[head];
    if (tag != currentLevel) {
      currentLevel = tag;
      previousOnLevel = 0;
    }
    uint64_t sector = 0;
    if (!visited.insert(blockNumber).second || !volume->BlockToSector(blockNumber, sector) ||
        !volume->ReadMetadata(block.data(), volume->blockSize, sector * volume->bytesPerSector))
      return false;
    XfsBmapBlock header;
    if (!ParseXfsBmapBlock(block, g, header) || !header.magicOk || header.level != tag - 1) return false;
    // Siblings must agree with the order the parent gave.
    const bool lastOnLevel = head + 1 >= queue.size() || queue[head + 1].second != tag;
    const uint64_t expectedRight = lastOnLevel ? 0 : queue[head + 1].first;
    if (header.leftSibling != previousOnLevel || header.rightSibling != expectedRight) return false;
    std::vector<uint64_t> pointers;
    XfsBmapBlockPointers(block, g, header, pointers);
    if (queue.size() + pointers.size() > kMaxExtents) return false;
    for (uint64_t pointer : pointers) queue.emplace_back(pointer, header.level);
    previousOnLevel = blockNumber;
    ++head;
  }
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
  return true;
}

bool CXfsFileNode::CollectBmapLeaves(const std::vector<std::pair<uint64_t, uint16_t>>& queue) {
  const XfsGeometry g = volume->Geometry();
  const uint32_t header = g.BmapHeaderSize();
  std::vector<uint8_t> block(volume->blockSize);
  std::unordered_set<uint64_t> visited;
  for (const auto& [blockNumber, tag] : queue) {
    if (tag != 1) break;
    uint64_t sector = 0;
    if (!visited.insert(blockNumber).second || !volume->BlockToSector(blockNumber, sector) ||
        !volume->ReadMetadata(block.data(), volume->blockSize, sector * volume->bytesPerSector))
      return false;
    XfsBmapBlock leaf;
    if (!ParseXfsBmapBlock(block, g, leaf) || !(leaf.magicOk || leaf.level == 0)) return false;
    const size_t count = std::min<size_t>(leaf.recordCount, leaf.maxRecords);
    if (extents.size() + count > kMaxExtents) return false;
    for (size_t i = 0; i < count; ++i) extents.push_back(DecodeXfsExtent(block.data() + header + 16 * i));
  }
  return true;
}

int CXfsFileNode::LoadExtents() {
  if (extentsLoaded) return 1;
  if (!volume) return 0;
  extents.clear();
  cursorExtent = cursorBlock = cursorPassed = 0;
  if (forkFormat == kXfsExtents) {
    // An extent count larger than the fork can hold is cut to what fits.
    const size_t count = std::min<size_t>(extentCount, fork.size() / 16);
    for (size_t i = 0; i < count; ++i) extents.push_back(DecodeXfsExtent(fork.data() + 16 * i));
  } else if (forkFormat == kXfsBtree) {
    uint16_t level = 0;
    std::vector<uint64_t> pointers;
    if (!ParseXfsBmapRoot(fork, level, pointers) || level == 0 || level > kMaxBmapLevel) {
      fork.clear();
      return 0;
    }
    std::vector<std::pair<uint64_t, uint16_t>> queue;
    for (uint64_t pointer : pointers) queue.emplace_back(pointer, level);
    if ((level > 1 && !DescendBmapTree(queue)) || !CollectBmapLeaves(queue)) {
      extents.clear();
      fork.clear();
      return 0;
    }
  } else if (forkFormat != kXfsLocal) {
    return 0;
  }
  if (forkFormat != kXfsLocal) fork.clear();

  // Keep extents that map something and whose byte range is addressable,
  // in logical order.
  const uint64_t blockLimit = volume->blockSize ? (uint64_t(1) << 62) / volume->blockSize : 0;
  std::erase_if(extents, [&](const XfsExtent& e) {
    return e.blockCount == 0 || e.startOffset >= blockLimit || e.startOffset + e.blockCount > blockLimit;
  });
  std::stable_sort(extents.begin(), extents.end(),
                   [](const XfsExtent& a, const XfsExtent& b) { return a.startOffset < b.startOffset; });
  extentsLoaded = true;
  return 1;
}

const XfsExtent* CXfsFileNode::FindExtent(uint64_t block) {
  auto covers = [block](const XfsExtent& e) { return block >= e.startOffset && block - e.startOffset < e.blockCount; };
  // Sequential reads stay in the cursor's extent or move to the next one.
  if (cursorExtent < extents.size()) {
    if (covers(extents[cursorExtent])) return &extents[cursorExtent];
    if (cursorExtent + 1 < extents.size() && covers(extents[cursorExtent + 1])) return &extents[++cursorExtent];
  }
  auto after = std::upper_bound(extents.begin(), extents.end(), block,
                                [](uint64_t k, const XfsExtent& e) { return k < e.startOffset; });
  if (after == extents.begin()) return nullptr;
  const auto found = after - 1;
  if (!covers(*found)) return nullptr;
  cursorExtent = static_cast<uint32_t>(found - extents.begin());
  return &*found;
}

bool CXfsFileNode::ReadFileRange(uint8_t* buffer, uint64_t offset, uint32_t length) {
  if (!volume || !buffer) return false;
  const uint32_t bs = volume->blockSize;
  if (bs == 0 || offset % bs != 0 || length % bs != 0) return false;
  uint64_t block = offset / bs;
  uint32_t done = 0;
  while (done < length) {
    const uint32_t wanted = (length - done) / bs;
    const XfsExtent* extent = FindExtent(block);
    if (!extent) {
      // A hole: zeros up to the next extent.
      uint32_t run = 1;
      while (run < wanted && !FindExtent(block + run)) ++run;
      std::memset(buffer + done, 0, size_t(run) * bs);
      done += run * bs;
      block += run;
      continue;
    }
    const uint64_t inExtent = block - extent->startOffset;
    const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(wanted, extent->blockCount - inExtent));
    if (extent->unwritten) {
      // Preallocated but never written: the disk holds stale bytes.
      std::memset(buffer + done, 0, size_t(run) * bs);
    } else {
      uint64_t first = 0;
      uint64_t lastSector = 0;
      if (!volume->BlockToSector(extent->startBlock + inExtent, first) ||
          !volume->BlockToSector(extent->startBlock + inExtent + run - 1, lastSector) ||
          lastSector - first != uint64_t(run - 1) * bs / volume->bytesPerSector)
        return false;  // outside the volume, or crossing a group boundary
      const uint64_t byte = first * volume->bytesPerSector;
      const bool read = inodeType == kXfsDirectory ? volume->ReadMetadata(buffer + done, run * bs, byte)
                                                   : volume->ReadVolumeBytes(buffer + done, run * bs, byte);
      if (!read) return false;
    }
    done += run * bs;
    block += run;
  }
  return true;
}

int CXfsFileNode::ReadFileBlock(uint8_t* buffer, uint64_t offset, uint32_t length) {
  if (!volume || !buffer || length != volume->blockSize) return 0;
  return ReadFileRange(buffer, offset, length) ? 1 : 0;
}

// A V5 inode whose checksum does not match, an extent list cut short by the
// fork (a damaged fork offset, or a count beyond it while every slot that
// fits is in use), an extent outside its allocation group or over the
// group's headers, or extents that map other than the blocks the inode
// counts in use: the file's map is damaged. It is saved as mapped and the
// line makes the saver count it as damaged. A count beyond the fork whose
// list ends in empty slots lost nothing.
void CXfsFileNode::CheckExtentList(size_t fits) {
  std::string what;
  auto add = [&what](const std::string& text) { what += (what.empty() ? "" : "; ") + text; };
  // Any byte of a V5 inode changed since the file system wrote it: its size
  // and map may be among them.
  if (checksumBad) add("its checksum does not match");
  const bool mappedFork = forkFormat == kXfsExtents || forkFormat == kXfsBtree;
  if (mappedFork) {
    if (forkFormat == kXfsExtents && extentCount > fits && extents.size() >= fits)
      add(std::to_string(extentCount) + " extents, but its data fork holds " + std::to_string(fits));
    // A group starts with four sectors of headers (superblock, AGF, AGI, AGFL).
    const uint64_t bs = std::max<uint64_t>(volume->blockSize, 1);
    const uint64_t headerBlocks = std::max<uint64_t>(1, (4 * uint64_t(volume->bytesPerSector) + bs - 1) / bs);
    const uint64_t groupBlocks = uint64_t(1) << std::min<uint8_t>(volume->groupBlockLog, 63);
    uint64_t mapped = 0;
    bool misplaced = false;
    for (const XfsExtent& e : extents) {
      if (__builtin_add_overflow(mapped, uint64_t(e.blockCount), &mapped)) mapped = UINT64_MAX;
      const uint64_t inGroup = e.startBlock % groupBlocks, length = volume->GroupBlocks(e.startBlock / groupBlocks);
      if (inGroup < headerBlocks || inGroup >= length || e.blockCount > length - inGroup) misplaced = true;
    }
    if (misplaced) add("an extent maps blocks outside its allocation group or over the group's headers");
    // With no attribute fork, an extent-list file's blocks are its extents';
    // attribute and B+tree blocks only add to the count.
    if (mapped > blocksInUse || (forkFormat == kXfsExtents && attributeForkOffset == 0 && mapped != blocksInUse))
      add("its extents map " + std::to_string(mapped) + " blocks, its inode counts " + std::to_string(blocksInUse) +
          " in use");
  }
  if (!what.empty())
    volume->Log("Inode " + std::to_string(id) + ": " + what + (mappedFork ? ": saved as mapped" : ": saved as read"),
                mappedFork ? "XFS inode extent list" : "XFS inode", kLogError);
}

void CXfsFileNode::BuildRuns(std::vector<DataRun>& runs) {
  runs.clear();
  const uint64_t bs = volume->blockSize;
  const uint64_t groupBlocks = uint64_t(1) << volume->groupBlockLog;
  for (const XfsExtent& extent : extents) {
    // An extent never crosses an allocation group on a sound volume; a
    // damaged one is cut where its group ends.
    uint64_t block = extent.startBlock, offset = extent.startOffset, left = extent.blockCount;
    while (left > 0) {
      uint64_t sector = 0;
      if (!volume->BlockToSector(block, sector)) break;  // outside the volume: a hole
      const uint64_t inGroup = block & (groupBlocks - 1);
      const uint64_t run = std::min<uint64_t>(left, volume->blocksPerGroup - inGroup);
      runs.push_back({offset * bs, sector * volume->bytesPerSector, run * bs, extent.unwritten != 0});
      block += run;
      offset += run;
      left -= run;
    }
  }
}

uint64_t CXfsFileNode::DeletedRuns(const std::vector<XfsExtent>& map, std::vector<DataRun>* runs) const {
  const XfsFreeSpace& free = volume->FreeSpace();
  const uint64_t bs = volume->blockSize;
  uint64_t overwritten = 0;
  for (const XfsExtent& e : map) {
    for (uint64_t at = 0; at < e.blockCount;) {
      uint64_t run = free.FirstUsed(e.startBlock + at, e.blockCount - at);
      // In use again, or free but mapped by a deleted file written later:
      // another file's bytes either way.
      bool taken = run == 0;
      if (taken) {
        run = std::max<uint64_t>(1, free.FirstFree(e.startBlock + at, e.blockCount - at));
      } else if (!e.unwritten) {
        run = volume->LaterFileRun(e.startBlock + at, run, modificationTime, taken);
      }
      uint64_t sector = 0;
      if (!volume->BlockToSector(e.startBlock + at, sector)) break;
      const uint64_t fileByte = (e.startOffset + at) * bs;
      if (runs) runs->push_back({fileByte, sector * volume->bytesPerSector, run * bs, e.unwritten || taken});
      if (taken && !e.unwritten && fileByte < size) overwritten += std::min(run * bs, size - fileByte);
      at += run;
    }
  }
  return overwritten;
}

int CXfsFileNode::GetCondition(uint64_t ino) {
  if (flags & NodeFlags::kLive) return 1;
  if (!volume || IsFolder()) return 0;
  // Nothing of the deleted file is known (its inode is live again, or held
  // no map): its data cannot be judged.
  const CXfsController::DeletedData* data = volume->EarlierFileFor(ino, size, modificationTime);
  if (!data) data = volume->ListedDeleted(ino);
  if (!data || data->folder) return 0;
  return DeletedRuns(data->extents, nullptr) ? 2 : 1;
}

int CXfsFileNode::WriteDeletedContent(ContentOutput& output, CopyReport& report) {
  CXfsController::DeletedData data;
  if (IsFolder()) return size == 0 ? 1 : 0;
  volume->LoadLoggedFiles();
  // The record may be of an earlier file the inode held than its last.
  if (const CXfsController::DeletedData* earlier = volume->EarlierFileFor(id, size, modificationTime)) {
    data = *earlier;
  } else if (!volume->ReadDeletedInode(id, data) || data.folder) {
    return size == 0 ? 1 : 0;
  }
  extents = data.extents;
  extentsLoaded = true;
  // Blocks in use again hold another file's bytes: zeros in their place,
  // counted as unreadable so the saved file is known to be damaged there.
  std::vector<DataRun> checked;
  const uint64_t overwritten = DeletedRuns(extents, &checked);
  const int result = WriteFileRuns(*this, *volume, checked, size, volume->blockSize, output);
  if (overwritten) {
    report.unreadableBytes += overwritten;
    volume->Log("Deleted file inode " + std::to_string(id) + ": " + std::to_string(overwritten) +
                    " bytes of its data are in use by another file",
                "written as zeros", kLogError);
  }
  return result;
}

int CXfsFileNode::WriteContent(ContentOutput& output, CopyReport& report) {
  if (!volume || !controller) return 0;
  // A deleted file's inode is freed: its data comes from what the inode
  // left behind.
  if (!(flags & NodeFlags::kLive)) return WriteDeletedContent(output, report);
  // Re-read the inode: the store keeps only what the listing needs.
  std::unique_ptr<CXfsFileNode> inode = volume->ReadInode(id, false);
  if (!inode) return 0;
  fork = std::move(inode->fork);
  checksumBad = inode->checksumBad;
  inodeType = inode->inodeType;
  extentCount = inode->extentCount;
  forkFormat = inode->forkFormat;
  attributeForkOffset = inode->attributeForkOffset;
  blocksInUse = inode->blocksInUse;
  extentsLoaded = false;
  const size_t fits = fork.size() / 16;  // extent records the data fork can hold
  if (!LoadExtents()) return 0;
  CheckExtentList(fits);

  if (forkFormat == kXfsLocal) {
    // Data kept inside the inode (short symbolic links).
    if (size > fork.size()) return 0;
    if (size == 0) return 1;
    return controller->WriteOutput(&output, fork.data(), static_cast<uint32_t>(size)) ? 1 : 0;
  }
  std::vector<DataRun> runs;
  BuildRuns(runs);
  if (inodeType == kXfsSymlink && volume->Geometry().v5) return WriteRemoteSymlink(runs, output);
  std::string note;
  const uint64_t trusted = TrustedFileSize(size, runs, note);
  if (!note.empty()) volume->Log("Inode " + std::to_string(id) + ": " + note, "XFS inode size field", kLogError);
  return WriteFileRuns(*this, *volume, runs, trusted, volume->blockSize, output);
}

int CXfsFileNode::WriteRemoteSymlink(const std::vector<DataRun>& runs, ContentOutput& output) {
  // On a V5 volume every block of a link target starts with a header
  // ("XSLM", the offset and length of its piece of the target, checksum,
  // uuid, owner, block number, log sequence); the target is the pieces
  // after the headers, never the header bytes themselves.
  constexpr uint32_t kHeaderBytes = 56;
  constexpr uint64_t kMaxTarget = 1024;  // the longest target XFS writes
  const uint32_t blockSize = volume->blockSize;
  if (size == 0 || size > kMaxTarget || blockSize <= kHeaderBytes) return 0;
  std::vector<uint8_t> target(size, 0);
  std::vector<uint8_t> block(blockSize);
  // mkfs.xfs -p (protofiles) writes the target without the header: a first
  // block that does not start with the header's magic is read as it is.
  if (!runs.empty() && !runs.front().zeros && runs.front().fileOffset == 0 &&
      volume->ReadBytes(block.data(), blockSize, runs.front().volumeOffset) == 0 &&
      zr::be32(block.data()) != 0x58534C4Du)
    return WriteFileRuns(*this, *volume, runs, size, blockSize, output);
  for (const DataRun& run : runs) {
    for (uint64_t at = 0; at + blockSize <= run.length; at += blockSize) {
      const uint64_t fileOffset = run.fileOffset + at;
      const uint64_t piece = fileOffset / blockSize * (blockSize - kHeaderBytes);
      if (piece >= size) break;
      if (run.zeros || volume->ReadBytes(block.data(), blockSize, run.volumeOffset + at) != 0) return 0;
      if (zr::be32(block.data()) != 0x58534C4Du) return 0;  // not a link block: damage
      const uint32_t offset = zr::be32(block.data() + 4), bytes = zr::be32(block.data() + 8);
      if (offset != piece || bytes > blockSize - kHeaderBytes || offset + uint64_t(bytes) > size) return 0;
      std::memcpy(target.data() + offset, block.data() + kHeaderBytes, bytes);
    }
  }
  return controller->WriteOutput(&output, target.data(), static_cast<uint32_t>(target.size())) ? 1 : 0;
}

int CXfsFileNode::CheckDataClusters() {
  if (size == 0) return 2;
  if (flags & NodeFlags::kLive) return 1;
  if (!volume || volume->blockSize == 0) return 2;
  std::unique_ptr<CXfsFileNode> inode = volume->ReadInode(id, false);
  if (!inode || !inode->LoadExtents()) return 2;
  uint64_t counted = 0;
  for (const XfsExtent& extent : inode->extents) {
    for (uint64_t i = 0; i < extent.blockCount; ++i) {
      ++counted;
      const uint64_t block = extent.startBlock + i;
      if (volume->IsUnitUsed(static_cast<uint32_t>(block), static_cast<uint32_t>(block >> 32), 0)) break;
    }
  }
  return counted == (size - 1) / volume->blockSize + 1 ? 1 : 2;
}
