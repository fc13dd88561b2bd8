// Read-ahead for the folder walk of an XFS volume. The walk visits folders
// in tree order and reads every listed inode, which sends the disk back and
// forth; the inode B+trees list the allocated inode chunks in disk order,
// so the chunks can be requested ahead, in that order, while the walk works
// through what has arrived. Only hints: nothing here changes what the walk
// reads or lists, and a damaged tree only ends the read-ahead.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "readers/xfs/ondisk/extent.h"
#include "readers/xfs/ondisk/inode_btree.h"
#include "readers/xfs/xfs_inode_walk.h"

class CXfsController;

class XfsPrefetch {
 public:
  // `budget`: how many bytes the hints may run ahead of what the walk has
  // read, so that what is fetched is still in the page cache when needed.
  XfsPrefetch(CXfsController& volume, uint64_t budget);

  // The walk has read `consumed` bytes of metadata so far: hint inode chunks
  // until the hints are `budget` bytes ahead of that (or the trees end).
  void Advance(uint64_t consumed);
  // Hints the data blocks of a directory below `dataEnd` (logical bytes),
  // at most `limit` bytes of them.
  void HintDirectory(const std::vector<XfsExtent>& extents, uint64_t dataEnd, uint64_t limit);

  uint64_t HintedBytes() const { return hinted_; }
  // Inode B+tree blocks read so far (bounded however the trees look).
  uint64_t TreeBlocksRead() const { return trees_.BlocksRead(); }

 private:
  void AddChunk(uint32_t group, const XfsInodeChunk& chunk);
  // Gathers neighbouring ranges into one hint (volume-relative bytes).
  void Hint(uint64_t byte, uint64_t length);
  void FlushPending();
  // True when one earlier hint covered [begin, end).
  bool Covered(uint64_t begin, uint64_t end) const;

  CXfsController& volume_;
  uint64_t budget_;
  XfsInodeTreeWalk trees_;
  bool done_ = false;
  std::vector<XfsInodeChunk> chunks_;
  uint64_t pendingStart_ = 0;
  uint64_t pendingEnd_ = 0;
  uint64_t hinted_ = 0;
  std::map<uint64_t, uint64_t> hintedRanges_;  // start -> end, volume bytes; capped
};
