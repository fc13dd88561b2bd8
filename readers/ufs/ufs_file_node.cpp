#include "readers/ufs/ufs_file_node.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "engine/process_log.h"
#include "readers/ufs/ufs_controller.h"

namespace {

// Mappings kept for one file (as the ext node).
constexpr size_t kMaxMappings = size_t(1) << 22;
constexpr int kDirectPointers = 12;

}  // namespace

CUfsFileNode::CUfsFileNode(CUfsController* volume) : CExtFileNode(volume), ufs_(volume) {}

bool CUfsFileNode::HasInlineData() const {
  if (!ufs_ || inodeBytes.size() < ufs_->InodeLayout().Bytes() || inode.Type() != kExtModeSymlink) return false;
  // A target shorter than the superblock's limit sits where the block
  // pointers would be, whatever the inode's block count says (extended
  // attribute blocks count there too); a longer one is read through the
  // pointers. Volumes of the old format (no limit) keep every target in a
  // block, and a limit beyond the pointer field is damage.
  const uint64_t field = 15 * ufs_->InodeLayout().PointerBytes();
  const int32_t limit = ufs_->geometry.maxSymlinkLength;
  return limit > 0 && inode.size < std::min<uint64_t>(uint64_t(limit), field);
}

std::vector<uint8_t> CUfsFileNode::InlineData() const {
  if (!HasInlineData()) return {};
  const UfsInodeLayout layout = ufs_->InodeLayout();
  const size_t field = 15 * layout.PointerBytes();
  const auto* at = inodeBytes.data() + layout.PointerField();
  return std::vector<uint8_t>(at, at + std::min<uint64_t>(inode.size, field));
}

void CUfsFileNode::AddBlock(uint64_t logicalBlock, uint64_t fragment) {
  if (fragment == 0 || logicalBlock >= fileBlocks_ || mappings.size() >= kMaxMappings) return;
  const uint64_t fragSize = ufs_->addressUnitSize;
  const uint64_t perBlock = ufs_->blockSize / fragSize;
  uint64_t count = perBlock;
  // Only a file small enough to need no indirect block ends in a partial
  // block: its fragments follow one another from the pointer.
  if (logicalBlock + 1 == fileBlocks_ && logicalBlock < kDirectPointers) {
    const uint64_t tail = inode.size - logicalBlock * ufs_->blockSize;
    count = std::min(perBlock, (tail + fragSize - 1) / fragSize);
  }
  if (fragment >= ufs_->blocksCount || count > ufs_->blocksCount - fragment) {
    if (problem_.empty())
      problem_ = "block " + std::to_string(logicalBlock) + " at fragment " + std::to_string(fragment) +
                 " lies outside the volume's " + std::to_string(ufs_->blocksCount) + " fragments";
    return;
  }
  const uint64_t logical = logicalBlock * perBlock;
  if (!mappings.empty()) {
    ExtMapping& last = mappings.back();
    if (last.logical + last.count == logical && last.physical + last.count == fragment) {
      last.count += count;
      return;
    }
  }
  mappings.push_back({logical, fragment, count, false});
}

bool CUfsFileNode::AddIndirect(uint64_t fragment, int level, uint64_t first, uint64_t blocks, uint32_t& reads) {
  if (fragment == 0 || first >= fileBlocks_) return true;
  if (volume->StopRequested()) return false;
  // An indirect block named twice would repeat part of the file, or loop;
  // a map cannot hold more indirect blocks than the volume has blocks.
  auto refuse = [&](const std::string& why) {
    if (problem_.empty())
      problem_ = "indirect block (level " + std::to_string(level) + ") for block " + std::to_string(first) +
                 " at fragment " + std::to_string(fragment) + " " + why;
    return false;
  };
  if (!indirectSeen_.insert(fragment).second) return refuse("is named twice");
  if (reads > ufs_->blocksCount / (ufs_->blockSize / ufs_->addressUnitSize) + 3)
    return refuse("is past the " + std::to_string(reads) + " indirect blocks the volume has room for");
  const UfsInodeLayout layout = ufs_->InodeLayout();
  const uint32_t perBlock = ufs_->blockSize / ufs_->addressUnitSize;
  std::vector<uint8_t> block(ufs_->blockSize);
  ++reads;
  if (!ufs_->ReadBlocks(block.data(), perBlock, fragment))
    return refuse(fragment >= ufs_->blocksCount || perBlock > ufs_->blocksCount - fragment
                      ? "lies outside the volume's " + std::to_string(ufs_->blocksCount) + " fragments"
                      : "cannot be read");
  const uint64_t pointers = ufs_->blockSize / layout.PointerBytes();
  const uint64_t span = blocks / pointers;  // file blocks behind each pointer
  bool ok = true;
  for (uint64_t i = 0; i < pointers && mappings.size() < kMaxMappings; ++i) {
    const uint64_t at = i * layout.PointerBytes();
    const uint64_t child = layout.version == 2 ? zr::UfsRead64(block, at, layout.order) : zr::UfsRead32(block, at, layout.order);
    const uint64_t logical = first + i * span;
    if (logical >= fileBlocks_) break;
    if (level == 1) AddBlock(logical, child);
    else ok = AddIndirect(child, level - 1, logical, span, reads) && ok;
  }
  return ok;
}

int CUfsFileNode::BuildMappings() {
  if (mapped) return 1;
  if (!ufs_ || ufs_->formatVersion == 0 || ufs_->addressUnitSize == 0 ||
      inodeBytes.size() < ufs_->InodeLayout().Bytes())
    return 0;
  mappings.clear();
  problem_.clear();
  mapDamageSaid = false;
  sizeCut_ = false;
  if (HasInlineData()) {
    mapped = true;
    return 1;
  }
  const UfsInodeLayout layout = ufs_->InodeLayout();
  if (inode.IsDirectory()) {
    // A folder has no holes: its size is no more than the sectors its inode
    // holds (di_blocks). A larger one would map whole blocks of other files'
    // fragments and read them as entries.
    const uint64_t sectors = layout.version == 2 ? zr::UfsRead64(inodeBytes, 24, layout.order)
                                                 : zr::UfsRead32(inodeBytes, 104, layout.order);
    const uint64_t held = sectors <= UINT64_MAX / 512 ? sectors * 512 : UINT64_MAX;
    if (held != 0 && inode.size > held) {
      if (!quiet)
        volume->LogDamage(CExtController::Damage::FolderBlock,
                          "Folder inode " + std::to_string(id) + ": size " + std::to_string(inode.size) + " > the " +
                              std::to_string(held) + " bytes its inode holds",
                          "UFS inode size and block count; its entries are read from those bytes");
      inode.size = held;
      sizeCut_ = true;
    }
  }
  fileBlocks_ = inode.size / ufs_->blockSize + (inode.size % ufs_->blockSize ? 1 : 0);
  for (int i = 0; i < kDirectPointers; ++i) AddBlock(uint64_t(i), UfsInodePointer(inodeBytes, layout, i));
  const uint64_t pointers = ufs_->blockSize / layout.PointerBytes();
  uint64_t first = kDirectPointers, blocks = pointers;
  uint32_t reads = 0;
  indirectSeen_.clear();
  for (int level = 1; level <= 3; ++level) {
    // A branch that fails says why in problem_; the others are still read.
    AddIndirect(UfsInodePointer(inodeBytes, layout, 11 + level), level, first, blocks, reads);
    first += blocks;
    if (blocks > UINT64_MAX / pointers) break;
    blocks *= pointers;
  }
  if (volume->StopRequested()) {
    mappings.clear();
    return 0;
  }
  if (!problem_.empty() && !quiet)
    volume->LogDamage(CExtController::Damage::Map, "Inode " + std::to_string(id) + ": " + problem_,
                      "UFS block map; what the rest of the map names is read");
  mapDamageSaid = !quiet && (sizeCut_ || !problem_.empty());
  indirectSeen_.clear();
  Normalise();
  mapped = true;
  return 1;
}
