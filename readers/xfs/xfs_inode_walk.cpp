#include "readers/xfs/xfs_inode_walk.h"

#include <string>

#include "engine/process_log.h"
#include "readers/xfs/xfs_controller.h"

namespace {

// A group's inode B+tree needs 5 levels for 2^32 inodes even with 512-byte
// blocks; more is damage.
constexpr uint32_t kMaxTreeLevels = 8;
// Tree blocks read over all groups: far beyond any real tree (a million
// chunks fill a few thousand leaves), small enough to bound a damaged one.
constexpr uint64_t kMaxTreeBlocks = uint64_t(1) << 18;

}  // namespace

XfsInodeTreeWalk::XfsInodeTreeWalk(CXfsController& volume, bool report) : volume_(volume), report_(report) {}

void XfsInodeTreeWalk::Damage(const char* structure, uint64_t where, const char* what) {
  if (!report_) return;
  std::string title = std::string(structure) + " of allocation group " + std::to_string(group_);
  if (where != UINT64_MAX) title += " (group block " + std::to_string(where) + ")";
  volume_.Log(title + " " + what, "inodes it lists that no folder names are not searched for", kLogError);
}

bool XfsInodeTreeWalk::StartGroup() {
  stack_.clear();
  visited_.clear();
  const uint32_t bps = volume_.bytesPerSector;
  // The AGI is the group's third sector.
  const uint64_t byte = (uint64_t(group_) * volume_.blocksPerGroup * volume_.blockSize) + 2 * uint64_t(bps);
  block_.assign(bps, 0);
  XfsAgi agi;
  if (!volume_.ReadVolumeBytes(block_.data(), bps, byte)) {
    Damage("Inode header (AGI)", UINT64_MAX, "cannot be read");
    return false;
  }
  if (!ParseXfsAgi(block_, agi) || agi.groupNumber != group_ || agi.inodeTreeLevels == 0 ||
      agi.inodeTreeLevels > kMaxTreeLevels || agi.inodeTreeRoot >= volume_.blocksPerGroup) {
    Damage("Inode header (AGI)", UINT64_MAX, "is damaged");
    return false;
  }
  stack_.emplace_back(agi.inodeTreeRoot, static_cast<uint16_t>(agi.inodeTreeLevels - 1));
  return true;
}

bool XfsInodeTreeWalk::NextLeaf(std::vector<XfsInodeChunk>& chunks, uint32_t& group) {
  chunks.clear();
  const XfsGeometry g = volume_.Geometry();
  const uint32_t bs = volume_.blockSize;
  while (group_ < volume_.groupCount) {
    if (volume_.StopRequested()) return false;
    if (!groupStarted_) {
      groupStarted_ = true;
      if (!StartGroup()) stack_.clear();
    }
    while (!stack_.empty()) {
      const auto [blockNumber, level] = stack_.back();
      stack_.pop_back();
      if (blocksRead_ >= kMaxTreeBlocks) {
        if (report_)
          volume_.Log("Inode B+trees hold more than " + std::to_string(kMaxTreeBlocks) + " blocks",
                      "the rest of them is not searched for inodes that no folder names", kLogError);
        group_ = volume_.groupCount;
        return false;
      }
      if (blockNumber >= volume_.blocksPerGroup) {
        Damage("Inode B+tree", blockNumber, "lies outside the group");
        continue;
      }
      if (!visited_.insert(blockNumber).second) continue;
      ++blocksRead_;
      uint64_t sector = 0;
      const uint64_t fsb = (uint64_t(group_) << volume_.groupBlockLog) | blockNumber;
      block_.assign(bs, 0);
      if (!volume_.BlockToSector(fsb, sector) ||
          !volume_.ReadVolumeBytes(block_.data(), bs, sector * volume_.bytesPerSector)) {
        Damage("Inode B+tree block", blockNumber, "cannot be read");
        continue;
      }
      XfsInodeTreeBlock header;
      // Each step down must reach the level the parent promised, so a
      // pointer back up the tree cannot loop.
      if (!ParseXfsInodeTreeBlock(block_, g, header) || !header.magicOk || header.level != level) {
        Damage("Inode B+tree block", blockNumber, "is damaged");
        continue;
      }
      if (level == 0) {
        XfsInodeTreeRecords(block_, g, header, chunks);
        group = group_;
        return true;
      }
      pointers_.clear();
      XfsInodeTreePointers(block_, g, header, pointers_);
      // Leftmost child on top: leaves come in inode order.
      for (auto it = pointers_.rbegin(); it != pointers_.rend(); ++it)
        stack_.emplace_back(*it, static_cast<uint16_t>(level - 1));
    }
    ++group_;
    groupStarted_ = false;
  }
  return false;
}
