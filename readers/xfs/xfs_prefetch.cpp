/*
 * Turns the runs of allocated inodes on an XFS volume, and the data blocks of directories, into
 * fewer and larger read-ahead requests. Advance feeds inode tree leaves through AddChunk and
 * HintDirectory feeds extents; both end in Hint, which holds one pending range until FlushPending
 * sends it. A flush adds to hinted_, which Advance weighs against what the walk has consumed, and
 * records the range so that Covered can spare a directory a second request. Both entry points
 * leave no range pending when they return.
 */
#include "readers/xfs/xfs_prefetch.h"

#include <algorithm>

#include "engine/disk_controller.h"
#include "readers/xfs/xfs_controller.h"

namespace {

// Ranges this close are requested together: reading the gap (typically a
// folder's own blocks, placed between its inode chunks) costs less than a
// separate request.
constexpr uint64_t kMergeGap = 65536;
constexpr uint64_t kMaxHintBytes = uint64_t(8) << 20;
// Hints remembered so a directory's blocks already asked for with the inode
// chunks around them are not asked for again.
constexpr size_t kMaxRememberedHints = 65536;

}  // namespace

XfsPrefetch::XfsPrefetch(CXfsController& volume, uint64_t budget)
    : volume_(volume), budget_(budget), trees_(volume, false) {}

void XfsPrefetch::Advance(uint64_t consumed) {
  if (!volume_.Attached()) return;
  // The pending range counts as hinted here because it has not reached hinted_ yet; without it the
  // loop would run further past the budget.
  while (!done_ && hinted_ + (pendingEnd_ - pendingStart_) < consumed + budget_) {
    uint32_t group = 0;
    if (volume_.StopRequested() || !trees_.NextLeaf(chunks_, group)) {
      done_ = true;
      break;
    }
    for (const XfsInodeChunk& chunk : chunks_) AddChunk(group, chunk);
  }
  FlushPending();
}

void XfsPrefetch::AddChunk(uint32_t group, const XfsInodeChunk& chunk) {
  const unsigned inodeBits = unsigned(volume_.groupBlockLog) + volume_.inodesPerBlockLog;
  // An inode number is the group shifted left with the number inside the group below it: 19 bits,
  // group 2 and first inode 128 give 1048704. A chunk that would spill into the group bits is
  // dropped.
  if (inodeBits >= 32 || uint64_t(chunk.firstInode) + kXfsInodesPerChunk > (uint64_t(1) << inodeBits)) return;
  const uint64_t base = (uint64_t(group) << inodeBits) | chunk.firstInode;
  const uint32_t inodeSize = volume_.inodeSize;
  // The chunk's blocks are contiguous; runs of inodes in use become ranges.
  for (uint32_t i = 0; i < kXfsInodesPerChunk;) {
    if (!XfsChunkInodeInUse(chunk, i)) {
      ++i;
      continue;
    }
    uint32_t end = i + 1;
    while (end < kXfsInodesPerChunk && XfsChunkInodeInUse(chunk, end)) ++end;
    uint64_t firstSector = 0, lastSector = 0;
    uint32_t firstPosition = 0, lastPosition = 0;
    if (volume_.InodeLocation(base + i, firstSector, firstPosition) &&
        volume_.InodeLocation(base + end - 1, lastSector, lastPosition)) {
      const uint64_t first = firstSector * volume_.bytesPerSector + firstPosition % volume_.bytesPerSector;
      const uint64_t last = lastSector * volume_.bytesPerSector + lastPosition % volume_.bytesPerSector;
      // A run is hinted only if its two ends lie exactly as far apart as its inodes need: 64
      // inodes of 512 bytes must have 32256 bytes between the first and last start, and give a
      // hint of 32768.
      if (last >= first && last - first == uint64_t(end - 1 - i) * inodeSize) Hint(first, last + inodeSize - first);
    }
    i = end;
  }
}

void XfsPrefetch::HintDirectory(const std::vector<XfsExtent>& extents, uint64_t dataEnd, uint64_t limit) {
  const uint32_t bs = volume_.blockSize;
  uint64_t total = 0;
  for (const XfsExtent& extent : extents) {
    if (total >= limit || extent.startOffset >= (dataEnd + bs - 1) / bs) break;
    if (extent.unwritten) continue;
    const uint64_t first = extent.startOffset * bs;
    // With 4096-byte blocks, dataEnd 10000 and a large limit, a four-block extent at offset 0 ends
    // at 10000, which rounds up to 3 blocks or 12288 bytes.
    const uint64_t end = std::min({dataEnd, first + uint64_t(extent.blockCount) * bs, first + (limit - total)});
    const uint64_t blocks = (end - first + bs - 1) / bs;
    uint64_t sector = 0, lastSector = 0;
    if (blocks == 0 || !volume_.BlockToSector(extent.startBlock, sector) ||
        !volume_.BlockToSector(extent.startBlock + blocks - 1, lastSector) ||
        lastSector - sector != (blocks - 1) * bs / volume_.bytesPerSector)
      continue;
    const uint64_t byte = sector * volume_.bytesPerSector;
    if (!Covered(byte, byte + blocks * bs)) Hint(byte, blocks * bs);
    total += blocks * bs;
  }
  FlushPending();
}

void XfsPrefetch::Hint(uint64_t byte, uint64_t length) {
  if (pendingEnd_ > pendingStart_ && byte >= pendingStart_ && byte <= pendingEnd_ + kMergeGap &&
      byte + length - pendingStart_ <= kMaxHintBytes) {
    pendingEnd_ = std::max(pendingEnd_, byte + length);
    return;
  }
  FlushPending();
  pendingStart_ = byte;
  pendingEnd_ = byte + length;
}

void XfsPrefetch::FlushPending() {
  if (pendingEnd_ <= pendingStart_) return;
  const uint32_t bps = volume_.bytesPerSector;
  const uint64_t sector = pendingStart_ / bps;
  const uint64_t length = pendingEnd_ - sector * bps;
  volume_.PrefetchBytes(sector * bps, length);
  hinted_ += length;
  if (hintedRanges_.size() < kMaxRememberedHints) {
    uint64_t& end = hintedRanges_[sector * bps];
    end = std::max(end, sector * bps + length);
  }
  pendingStart_ = pendingEnd_ = 0;
}

bool XfsPrefetch::Covered(uint64_t begin, uint64_t end) const {
  // Only the last range starting at or before begin is looked at, so a span shared by two hints
  // counts as not covered.
  auto after = hintedRanges_.upper_bound(begin);
  if (after == hintedRanges_.begin()) return false;
  --after;
  return after->first <= begin && end <= after->second;
}
