// Walks the inode B+trees of every allocation group of an XFS volume, leaf
// by leaf, in inode order (which is disk order). Used by the read-ahead and
// by the search for inodes that no folder names.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "readers/xfs/ondisk/inode_btree.h"

class CXfsController;

class XfsInodeTreeWalk {
 public:
  // With `report`, every AGI or tree block that cannot be read or does not
  // hold together is a log line saying what it costs.
  XfsInodeTreeWalk(CXfsController& volume, bool report);

  // The chunks of the next leaf and their group; false when every group's
  // tree is done (or the walk reached its cap).
  bool NextLeaf(std::vector<XfsInodeChunk>& chunks, uint32_t& group);
  // Tree blocks read so far (bounded however the trees look).
  uint64_t BlocksRead() const { return blocksRead_; }

 private:
  bool StartGroup();
  void Damage(const char* structure, uint64_t where, const char* what);

  CXfsController& volume_;
  bool report_;
  uint32_t group_ = 0;
  bool groupStarted_ = false;
  std::vector<std::pair<uint32_t, uint16_t>> stack_;  // group block, the level it must have
  std::unordered_set<uint32_t> visited_;              // of the current group
  uint64_t blocksRead_ = 0;
  std::vector<uint8_t> block_;
  std::vector<uint32_t> pointers_;
};
