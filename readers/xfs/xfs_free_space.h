// The free blocks of an XFS volume, from each allocation group's free-space
// B+tree by block number (AGF, sector 1 of the group: 0 magic "XAGF", 8
// group number, 16 root, 28 levels). Tree blocks: "ABTB" (V4, 16-byte
// header) or "AB3B" (V5, 56 bytes); leaf records are start and length in
// group blocks (4 + 4); nodes hold 8-byte keys and 4-byte pointers from
// header + ((block size - header) / 12) x 8.
//
// Used by the search for deleted files: a block in no free extent belongs to
// something live (or to the free list), so a deleted file's data there has
// been overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class CXfsController;

class XfsFreeSpace {
 public:
  // Reads every group's tree; groups whose tree is damaged count as all in
  // use (said in the log).
  void Load(CXfsController& volume);
  bool Loaded() const { return loaded_; }
  // Blocks [fsb, fsb + count) of one group are all free.
  bool AllFree(uint64_t fsb, uint64_t count) const;
  // The first block of [fsb, fsb + count) that is in use, or count when none.
  uint64_t FirstUsed(uint64_t fsb, uint64_t count) const;
  // The first free block at or after `fsb` within [fsb, fsb + count), or
  // count when none.
  uint64_t FirstFree(uint64_t fsb, uint64_t count) const;
  size_t ExtentCount() const { return extents_.size(); }
  // (first fsb, block count), sorted by block, not overlapping.
  const std::vector<std::pair<uint64_t, uint64_t>>& Extents() const { return extents_; }

 private:
  bool loaded_ = false;
  // (first fsb, block count), sorted, not overlapping.
  std::vector<std::pair<uint64_t, uint64_t>> extents_;
};
