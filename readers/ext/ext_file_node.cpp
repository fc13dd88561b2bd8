#include "readers/ext/ext_file_node.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/process_log.h"
#include "readers/ext/ext_controller.h"

namespace {

// Mappings kept for one file: beyond this the map is damage, or more than a
// recovery tool should hold in memory.
constexpr size_t kMaxMappings = size_t(1) << 22;
// Extent tree blocks read for one file.
constexpr size_t kMaxTreeBlocks = size_t(1) << 18;
// Blocks the data check of one deleted file looks up.
constexpr uint64_t kMaxCheckedBlocks = uint64_t(1) << 22;

}  // namespace

CExtFileNode::~CExtFileNode() = default;

void CExtFileNode::SetInode(std::span<const uint8_t> bytes) {
  inodeBytes.assign(bytes.begin(), bytes.end());
  // ParseExtInode leaves its output untouched when the bytes are too short, so the reset keeps
  // fields of the previous inode from surviving.
  inode = {};
  if (volume) volume->DecodeInode(inodeBytes, inode);
  else ParseExtInode(inodeBytes, inode);
  // The old list belongs to the previous inode; with `mapped` false the next BuildMappings locates
  // the data again.
  mappings.clear();
  mapped = false;
}

int CExtFileNode::ReloadInode() {
  if (!volume) return 0;
  std::vector<uint8_t> bytes;
  uint32_t sequence = 0;
  const bool fromJournal = !(flags & NodeFlags::kLive) && volume->HistoricInode(id, dataStartSector, bytes, sequence);
  if (!fromJournal && !volume->ReadInodeBytes(id, bytes)) return 0;
  SetInode(bytes);
  historic = fromJournal;
  historySequence = sequence;
  return inodeBytes.size() >= 128 ? 1 : 0;
}

bool CExtFileNode::HasInlineData() const {
  if (inodeBytes.size() < 128) return false;
  if (inode.flags & kExtInodeFlagInlineData) return true;
  // A short symbolic link (up to 59 bytes) keeps its target where the block
  // map would be, and holds no data block: its sector count is zero, or only
  // that of its extended-attribute block. A longer target, or a short one
  // that does hold a block, is read through the map.
  if (inode.Type() != kExtModeSymlink || (inode.flags & kExtInodeFlagExtents) || inode.size >= kExtBlockFieldBytes)
    return false;
  const uint8_t* b = inodeBytes.data();
  // Both numbers are split into a low 32-bit and a high 16-bit part. The sector count is in units
  // of 512 bytes: if AttributeBlockBytes() gives 4096, a count of 8 is the attribute block alone,
  // while 16 sends the link to the block map.
  const uint64_t sectors = zr::le32(b + 0x1C) | uint64_t(zr::le16(b + 0x74)) << 32;
  const uint64_t attributeBlock = zr::le32(b + 0x68) | uint64_t(zr::le16(b + 0x76)) << 32;
  if (sectors == 0) return true;
  return volume && attributeBlock != 0 && sectors * 512 == volume->AttributeBlockBytes();
}

// The result is not cut to the file size: an 11-byte link still yields the whole 60-byte field,
// and WriteContent trims it.
std::vector<uint8_t> CExtFileNode::InlineData() const {
  std::vector<uint8_t> data;
  if (!HasInlineData()) return data;
  const uint8_t* field = inodeBytes.data() + kExtBlockField;
  data.assign(field, field + kExtBlockFieldBytes);
  if (inode.flags & kExtInodeFlagInlineData) {
    const auto more = ExtInlineDataAttribute(inodeBytes);
    data.insert(data.end(), more.begin(), more.end());
  }
  return data;
}

bool CExtFileNode::AddExtentTree() {
  const uint64_t limit = volume->blocksCount;
  std::vector<uint8_t> block(volume->blockSize);
  std::unordered_set<uint64_t> visited;
  // (block, expected depth); the root sits in the inode.
  ExtExtentNode node;
  std::string why;
  if (!ParseExtExtentNode(std::span(inodeBytes).subspan(kExtBlockField, kExtBlockFieldBytes), node, &why)) {
    if (!quiet)
      volume->LogDamage(CExtController::Damage::Map, "Inode " + std::to_string(id) + ": extent header in the inode: " + why,
                        "nothing of its data can be located");
    return false;
  }
  std::vector<std::pair<uint64_t, uint16_t>> pending;
  auto take = [&](const ExtExtentNode& n) {
    for (const ExtMapping& m : n.leaves) {
      if (mappings.size() >= kMaxMappings) return;
      // Cut to the volume: what lies beyond is damage and reads as a hole.
      if (m.physical >= limit) continue;
      ExtMapping kept = m;
      kept.count = std::min(kept.count, limit - kept.physical);
      mappings.push_back(kept);
    }
    // Children in reverse so that they are read in logical order.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
      pending.emplace_back(it->second, static_cast<uint16_t>(n.depth - 1));
  };
  take(node);
  bool complete = true;
  while (!pending.empty()) {
    if (volume->StopRequested()) return false;
    const auto [number, depth] = pending.back();
    pending.pop_back();
    // A block named twice would repeat (or loop through) part of the tree.
    if (number == 0 || number >= limit || visited.size() >= kMaxTreeBlocks || !visited.insert(number).second ||
        !volume->ReadMapBlock(block.data(), number, *this)) {
      if (complete) why = "block " + std::to_string(number) + " lies outside the volume, repeats or cannot be read";
      complete = false;
      continue;
    }
    std::string refused;
    if (!ParseExtExtentNode(block, node, &refused) || node.depth != depth) {
      if (complete)
        why = "block " + std::to_string(number) + ": " +
              (refused.empty() ? "depth " + std::to_string(node.depth) + ", its parent says " + std::to_string(depth)
                               : refused);
      complete = false;
      continue;
    }
    take(node);
  }
  if (!complete && !quiet)
    volume->LogDamage(CExtController::Damage::Map, "Inode " + std::to_string(id) + ": extent tree " + why,
                      "ext extent tree; the file is saved with what the rest of the tree maps");
  return true;
}

bool CExtFileNode::AddIndirect(uint64_t number, int level, uint64_t firstLogical, uint64_t limit,
                               uint32_t& reads) {
  const uint32_t perBlock = volume->blockSize / 4;
  if (number == 0 || firstLogical >= limit) return true;
  if (number >= volume->blocksCount || volume->StopRequested()) return false;
  std::vector<uint8_t> block(volume->blockSize);
  ++reads;
  if (!volume->ReadMapBlock(block.data(), number, *this)) return false;
  if (level == 1) {
    AppendBlockNumbers(block, firstLogical, volume->blocksCount, mappings);
    return true;
  }
  uint64_t span = 1;
  for (int i = 1; i < level; ++i) span *= perBlock;
  bool ok = true;
  for (uint32_t i = 0; i < perBlock && mappings.size() < kMaxMappings; ++i) {
    const uint64_t child = zr::le32(block.data() + 4 * i);
    ok = AddIndirect(child, level - 1, firstLogical + i * span, limit, reads) && ok;
  }
  return ok;
}

bool CExtFileNode::AddBlockMap() {
  const uint8_t* field = inodeBytes.data() + kExtBlockField;
  AppendBlockNumbers(std::span(field, 48), 0, volume->blocksCount, mappings);
  const uint64_t perBlock = volume->blockSize / 4;
  // Indirect blocks that map nothing below the file's end are not read: a
  // damaged pointer costs at most the reads the file's size allows.
  const uint64_t limit = volume->blockSize ? (inode.size + volume->blockSize - 1) / volume->blockSize : 0;
  uint32_t reads = 0;
  bool ok = true;
  uint64_t first = 12, span = perBlock;
  for (int level = 1; level <= 3; ++level) {
    ok = AddIndirect(zr::le32(field + 44 + 4 * level), level, first, limit, reads) && ok;
    first += span;
    span *= perBlock;
  }
  if (!ok && !quiet)
    volume->LogDamage(CExtController::Damage::Map,
                      "Inode " + std::to_string(id) + ": indirect block outside the volume or unreadable",
                      "ext block map; the file is saved with what the rest of the map names");
  return true;
}

void CExtFileNode::Normalise() {
  // A stable sort keeps mappings with the same start in the order they were found, which decides
  // who is first. ReadFileBlock's binary search depends on this order.
  std::stable_sort(mappings.begin(), mappings.end(),
                   [](const ExtMapping& a, const ExtMapping& b) { return a.logical < b.logical; });
  // Overlapping mappings are damage: the first one claiming a block keeps it.
  uint64_t next = 0;
  std::vector<ExtMapping> kept;
  kept.reserve(mappings.size());
  for (ExtMapping m : mappings) {
    if (m.logical + m.count <= next) continue;
    // Physical moves along with logical: after blocks 0 to 9, a mapping of 10 blocks from 5 at
    // volume block 200 becomes 5 blocks from 10 at 205.
    if (m.logical < next) {
      const uint64_t skip = next - m.logical;
      m.logical += skip;
      m.physical += skip;
      m.count -= skip;
    }
    next = m.logical + m.count;
    kept.push_back(m);
  }
  mappings.swap(kept);
}

int CExtFileNode::BuildMappings() {
  if (mapped) return 1;
  if (!volume || inodeBytes.size() < 128 || volume->blockSize == 0) return 0;
  mappings.clear();
  // Inline data has no mappings. The list stays empty and callers ask HasInlineData() to tell this
  // from a file made of holes.
  if (HasInlineData()) {
    mapped = true;
    return 1;
  }
  const bool ok = (inode.flags & kExtInodeFlagExtents) ? AddExtentTree() : AddBlockMap();
  if (!ok) {
    mappings.clear();
    return 0;
  }
  Normalise();
  mapped = true;
  return 1;
}

bool CExtFileNode::ReadFileBlock(uint8_t* buffer, uint64_t block) {
  if (!BuildMappings()) return false;
  // Finds the first mapping starting after the block, so only the one before it can hold the
  // block. If that one starts at 0 with 4 blocks, block 6 lies in a hole.
  auto after = std::upper_bound(mappings.begin(), mappings.end(), block,
                                [](uint64_t k, const ExtMapping& m) { return k < m.logical; });
  if (after == mappings.begin() || block - (after - 1)->logical >= (after - 1)->count || (after - 1)->unwritten) {
    std::memset(buffer, 0, volume->addressUnitSize);
    return true;
  }
  const ExtMapping& m = *(after - 1);
  return volume->ReadBlocks(buffer, 1, m.physical + (block - m.logical));
}

// Uses the list as it stands, so BuildMappings must have succeeded before. Holes get no run of
// their own.
void CExtFileNode::BuildRuns(std::vector<DataRun>& runs) const {
  runs.clear();
  const uint64_t bs = volume->addressUnitSize;
  for (const ExtMapping& m : mappings) runs.push_back({m.logical * bs, m.physical * bs, m.count * bs, m.unwritten});
}

int CExtFileNode::WriteContent(ContentOutput& output, CopyReport&) {
  if (!volume || !controller) return 0;
  // An inode that cannot be read, or holds no file, is no empty file.
  if (!ReloadInode()) {
    volume->Log("Inode " + std::to_string(id) + " cannot be read", volume->InodeProblem(id) + "; nothing is saved",
                kLogError);
    return 0;
  }
  if (!inode.HasKnownType()) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04x", inode.mode);
    volume->Log("Inode " + std::to_string(id) + ": mode 0x" + mode + " is no file type",
                "its entry names an inode that holds no file; nothing is saved", kLogError);
    return 0;
  }
  if (!BuildMappings()) return 0;
  if (HasInlineData()) {
    const std::vector<uint8_t> data = InlineData();
    const uint64_t length = std::min<uint64_t>(size, data.size());
    if (length == 0) return 1;
    return controller->WriteOutput(&output, data.data(), static_cast<uint32_t>(length)) ? 1 : 0;
  }
  // A deleted file whose blocks now belong to other files: those bytes are
  // not this file's.
  if (historic && volume->MapReused(*this)) {
    volume->Log("Inode " + std::to_string(id) + ": overwritten",
                "ext deleted file from the journal: its blocks are in use by other files again; not copied", kLogError);
    return 0;
  }
  std::vector<DataRun> runs;
  BuildRuns(runs);
  std::string note;
  const uint64_t trusted = TrustedFileSize(size, runs, note);
  if (!note.empty()) volume->Log("Inode " + std::to_string(id) + ": " + note, "ext inode size field", kLogError);
  return WriteFileRuns(*this, *volume, runs, trusted, volume->addressUnitSize, output);
}

int CExtFileNode::GetCondition(uint64_t) { return CheckDataClusters(); }

int CExtFileNode::CheckDataClusters() {
  if (flags & NodeFlags::kLive) return 1;
  if (flags & NodeFlags::kFolder) return 0;
  // An empty inode is what the kernel leaves of any file it deleted: with
  // no copy to vouch for that size, it tells nothing of what the file held.
  if ((flags & NodeFlags::kSizeEstimated) && size == 0) return 0;
  if (!volume || volume->addressUnitSize == 0) return 2;
  if (size == 0) return 1;
  quiet = true;
  const bool located = ReloadInode() && inode.HasKnownType() && BuildMappings();
  quiet = false;
  if (!located) return 2;
  if (HasInlineData()) return 1;
  // Only the blocks below the size hold the file's data.
  const uint64_t unit = volume->addressUnitSize;
  const uint64_t needed = (size - 1) / unit + 1;
  uint64_t counted = 0;
  for (const ExtMapping& m : mappings) {
    if (m.logical >= needed) break;
    const uint64_t count = std::min(m.count, needed - m.logical);
    for (uint64_t i = 0; i < count; ++i) {
      // Each deleted entry is checked while it is listed: a hostile size
      // costs a bounded number of bitmap look-ups, and then cannot tell.
      if (counted >= kMaxCheckedBlocks || volume->StopRequested()) return 0;
      ++counted;
      if (!m.unwritten && volume->IsBlockUsed(m.physical + i)) return 2;
    }
  }
  return counted == needed ? 1 : 2;
}
