/*
 * Builds one sorted list of a volume's free block ranges from the free-space B+tree of each
 * allocation group, then answers queries about it by binary search. The load has to come first,
 * since the queries read only the list it leaves behind. Whatever is not listed counts as used, so
 * a group that is damaged or not reached after a stop request makes its blocks look occupied,
 * never free. Deleted-file recovery uses the answers to split an extent into runs that are still
 * free and runs in use again.
 */
#include "readers/xfs/xfs_free_space.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "engine/byte_order.h"
#include "engine/process_log.h"
#include "readers/xfs/xfs_controller.h"

using zr::be16;
using zr::be32;

namespace {

constexpr uint32_t kMaxLevels = 8;
// Free extents kept for the whole volume: far beyond what a real volume's
// trees hold, a bound for a damaged one.
constexpr size_t kMaxFreeExtents = size_t(1) << 24;

}  // namespace

void XfsFreeSpace::Load(CXfsController& v) {
  // Set before anything can fail: an early return leaves an empty list, under which every block
  // reads as used.
  loaded_ = true;
  extents_.clear();
  const XfsGeometry g = v.Geometry();
  const uint32_t bs = v.blockSize;
  const uint32_t header = g.v5 ? 56 : 16;
  if (bs <= header) return;
  const uint32_t magic = g.v5 ? 0x41423342u : 0x41425442u;  // "AB3B" / "ABTB"
  std::vector<uint8_t> block(bs);
  // At least 64 bytes, so the header fields read below stay inside the buffer whatever the sector
  // size.
  std::vector<uint8_t> sector(std::max<uint32_t>(v.bytesPerSector, 64));
  for (uint32_t group = 0; group < v.groupCount && !v.StopRequested(); ++group) {
    const uint64_t groupByte = uint64_t(group) * v.blocksPerGroup * bs;
    auto damaged = [&](const std::string& what) {
      v.Log("Free-space B+tree of allocation group " + std::to_string(group) + " " + what,
            "deleted files' blocks in that group count as overwritten", kLogError);
    };
    if (!v.ReadVolumeBytes(sector.data(), v.bytesPerSector, groupByte + v.bytesPerSector) ||
        be32(sector.data()) != 0x58414746 || be32(sector.data() + 8) != group) {  // "XAGF"
      damaged("header (AGF) is damaged");
      continue;
    }
    const uint32_t root = be32(sector.data() + 16);
    const uint32_t levels = be32(sector.data() + 28);
    if (levels == 0 || levels > kMaxLevels || root >= v.blocksPerGroup) {
      damaged("root is damaged");
      continue;
    }
    // The header counts levels from 1 while blocks number theirs from 0 at the leaves, so a tree
    // of 2 levels has its root at level 1.
    std::vector<std::pair<uint32_t, uint32_t>> stack{{root, levels - 1}};
    std::unordered_set<uint32_t> visited;
    const size_t groupStart = extents_.size();
    bool broken = false;
    while (!stack.empty() && !broken) {
      const auto [agbno, level] = stack.back();
      stack.pop_back();
      // A block met twice means a loop or a shared child, and each child must sit exactly one
      // level below its parent.
      if (agbno >= v.blocksPerGroup || !visited.insert(agbno).second ||
          !v.ReadMetadata(block.data(), bs, groupByte + uint64_t(agbno) * bs) || be32(block.data()) != magic ||
          be16(block.data() + 4) != level) {
        broken = true;
        break;
      }
      const uint32_t count = be16(block.data() + 6);
      if (level == 0) {
        const uint32_t maxRecords = (bs - header) / 8;
        if (count > maxRecords || extents_.size() + count > kMaxFreeExtents) {
          broken = true;
          break;
        }
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t start = be32(block.data() + header + 8 * i);
          const uint32_t length = be32(block.data() + header + 8 * i + 4);
          if (length == 0 || start >= v.blocksPerGroup || length > v.blocksPerGroup - start) continue;
          // Block numbers carry the group in the high bits: with groupBlockLog 16, block 5 of
          // group 2 is 131077. Byte positions use blocksPerGroup instead.
          extents_.emplace_back((uint64_t(group) << v.groupBlockLog) | start, length);
        }
      } else {
        const uint32_t maxRecords = (bs - header) / 12;
        if (count > maxRecords) {
          broken = true;
          break;
        }
        // Pointers follow the room for the maximum number of keys, not the keys in use: a
        // 4096-byte V5 block has 336 slots, so they start at 56 + 2688 = 2744.
        const uint32_t pointers = header + maxRecords * 8;
        for (uint32_t i = count; i-- > 0;) stack.emplace_back(be32(block.data() + pointers + 4 * i), level - 1);
      }
    }
    if (broken) {
      // Nothing of a damaged tree is trusted: a wrong "free" would let a live
      // file's blocks pass for a deleted one's.
      extents_.resize(groupStart);
      damaged("is damaged");
    }
  }
  std::sort(extents_.begin(), extents_.end());
  // Overlaps are damage: keep the union.
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (const auto& e : extents_) {
    // Touching ranges join too: (100,10) and (110,5) become (100,15).
    if (!merged.empty() && e.first <= merged.back().first + merged.back().second) {
      merged.back().second = std::max(merged.back().first + merged.back().second, e.first + e.second) - merged.back().first;
    } else {
      merged.push_back(e);
    }
  }
  extents_ = std::move(merged);
}

// Length of the free run starting at fsb, capped at count; 0 when fsb itself is used. With
// (100,10) free, asking for 20 blocks from 105 gives 5.
uint64_t XfsFreeSpace::FirstUsed(uint64_t fsb, uint64_t count) const {
  uint64_t at = fsb;
  const uint64_t end = fsb + count;
  auto it = std::upper_bound(extents_.begin(), extents_.end(), std::make_pair(at, ~uint64_t(0)));
  if (it == extents_.begin()) return 0;
  --it;
  while (at < end) {
    if (it == extents_.end() || it->first > at || it->first + it->second <= at) return at - fsb;
    at = it->first + it->second;
    ++it;
  }
  return count;
}

// Length of the used run starting at fsb, capped at count; 0 when fsb is free. With (100,10) free,
// 20 blocks from 95 give 5.
uint64_t XfsFreeSpace::FirstFree(uint64_t fsb, uint64_t count) const {
  auto it = std::upper_bound(extents_.begin(), extents_.end(), std::make_pair(fsb, ~uint64_t(0)));
  if (it != extents_.begin() && std::prev(it)->first + std::prev(it)->second > fsb) return 0;
  if (it == extents_.end() || it->first >= fsb + count) return count;
  return it->first - fsb;
}

bool XfsFreeSpace::AllFree(uint64_t fsb, uint64_t count) const { return FirstUsed(fsb, count) == count; }
