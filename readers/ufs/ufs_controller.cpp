#include "readers/ufs/ufs_controller.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/process_log.h"
#include "engine/stream_io.h"
#include "readers/ufs/ufs_file_node.h"

using zr::UfsRead32;

namespace {

constexpr uint32_t kGroupMagic = 0x090255;
// Cylinder-group headers kept before the cache starts again.
constexpr size_t kMaxCachedHeaders = 1024;
// Inodes the reader addresses: the numbers of a directory entry are 32-bit.
constexpr uint64_t kMaxInodes = UINT32_MAX;

}  // namespace

CUfsController::CUfsController(uint32_t kind) : CExtController(kind) {}

CUfsController::CUfsController(CDiskController* owner_, uint64_t start, uint64_t size_, uint32_t bytesPerSector_,
                               uint64_t superblockOffset_, std::span<const uint8_t> sb, zr::UfsByteOrder order)
    : CExtController(order == zr::UfsByteOrder::Swapped ? volume_kind::kUfsSwapped : volume_kind::kUfs) {
  AttachTo(owner_);
  foundLocation = start;
  volumeStart = start;
  size = size_;
  bytesPerSector = bytesPerSector_;
  superblockOffset = superblockOffset_;
  ufsSuperblock.assign(sb.begin(), sb.end());
  TakeUfsGeometry();
  superblockSector = SourceSectorOf(superblockOffset);
  clusterSize = blockSize;
}

bool CUfsController::SizeFromSuperblock(std::span<const uint8_t> sb, zr::UfsByteOrder order, uint64_t& sectors) {
  const uint64_t fragmentSectors = UfsField32(sb, 52, order) / 512;
  uint64_t groupFragments = 0;
  if (zr::MulOverflows(uint64_t(UfsField32(sb, 188, order)), uint64_t(UfsField32(sb, 44, order)), groupFragments))
    return false;
  zr::UfsSuperblock parsed;
  const bool ufs2 = zr::ParseUfsSuperblock(sb, parsed) && parsed.version == 2;
  uint64_t fragments = ufs2 ? zr::UfsRead64(sb, 1080, order) : UfsField32(sb, 36, order);
  if (fragments == 0 || fragments > groupFragments) fragments = groupFragments;
  return !zr::MulOverflows(fragmentSectors, fragments, sectors);
}

bool CUfsController::TakeUfsGeometry(std::string* why) {
  geometryOk_ = false;
  if (!zr::ParseUfsSuperblock(ufsSuperblock, geometry)) {
    formatVersion = 0;
    if (why) *why = "no UFS1 or UFS2 magic at byte 1372";
    return false;
  }
  formatVersion = geometry.version;
  groupOffset = geometry.groupOffset;
  groupRotationMask = ~geometry.groupMask;
  groupCount = 0;
  inodesPerGroup = geometry.inodesPerGroup;
  if (!zr::PlausibleUfsSuperblock(geometry, why)) return false;
  // Every count below follows from the number of cylinder groups: no more
  // of them than the bytes the volume has on its source can hold (the last
  // one may be short).
  uint64_t bytes = SizeInBytes();
  const uint64_t source = SourceBytes();
  if (source != 0) bytes = std::min(bytes, source > StartByte() ? source - StartByte() : 0);
  const uint64_t groupBytes = uint64_t(geometry.fragmentsPerGroup) * geometry.fragmentSize;
  const uint64_t fit = std::max<uint64_t>(1, (bytes + groupBytes - 1) / groupBytes);
  const std::string volume =
      (bytes >= (uint64_t(1) << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + "-byte") +
      " volume";
  std::string cuts;
  if (geometry.groups > fit) {
    // Damage or a cut-off source: the groups that are there are read.
    cuts = "cylinder groups " + std::to_string(geometry.groups) + " > " + std::to_string(fit) + " that a " + volume +
           " can hold";
    geometry.groups = static_cast<uint32_t>(fit);
  }
  // The inodes of a group lie in its inode area, inside the group; a group
  // as large as the volume or larger (one group left) still holds no more
  // inodes than the volume has room for past the area's start. Every inode
  // past them would be read from whatever lies there, one by one.
  const uint64_t areaStart = uint64_t(geometry.inodeFragment) * geometry.fragmentSize;
  const uint64_t roomy = bytes > areaStart ? (bytes - areaStart) / geometry.InodeSize() : 0;
  if (geometry.inodesPerGroup > roomy) {
    if (!cuts.empty()) cuts += "; ";
    cuts += "inodes per group " + std::to_string(geometry.inodesPerGroup) + " > " + std::to_string(roomy) +
            " that a " + volume + " can hold from fragment " + std::to_string(geometry.inodeFragment);
    if (roomy == 0) {
      if (why) *why = cuts;
      return false;
    }
    geometry.inodesPerGroup = static_cast<uint32_t>(roomy);
    inodesPerGroup = geometry.inodesPerGroup;
  }
  if (why) *why = cuts;
  groupCount = geometry.groups;
  blockSize = geometry.blockSize;
  addressUnitSize = geometry.fragmentSize;
  inodeSize = static_cast<uint16_t>(geometry.InodeSize());
  blocksPerGroup = geometry.fragmentsPerGroup;  // in address units, as every block number here
  // Inode 0 is unused and 1 held the bad blocks of old systems: user entries
  // start at 3, after the root.
  firstInode = 3;
  firstDataBlock = 0;
  const uint64_t inodes = std::min<uint64_t>(uint64_t(geometry.groups) * geometry.inodesPerGroup, kMaxInodes);
  inodesCount = static_cast<uint32_t>(inodes);
  // The fragments the volume holds: what the groups describe, cut to the
  // volume the probe or the partition table gave and to its source (the
  // probe's size is the superblock's own claim).
  blocksCount = std::min<uint64_t>(uint64_t(geometry.groups) * geometry.fragmentsPerGroup,
                                   bytes / geometry.fragmentSize);
  geometryOk_ = blocksCount > 0;
  return geometryOk_;
}

bool CUfsController::LoadSuperblock() {
  std::vector<uint8_t> sb(zr::kUfsSuperblockBytes);
  if (ReadFully(sb.data(), static_cast<uint32_t>(sb.size()), superblockOffset)) ufsSuperblock = sb;
  groupHeaders_.clear();
  std::string why;
  if (!TakeUfsGeometry(&why)) {
    LogDamage(Damage::Geometry, "UFS superblock at byte " + std::to_string(superblockOffset) + ": " + why,
              "the volume cannot be read");
    return false;
  }
  if (!why.empty())
    LogDamage(Damage::Geometry, "UFS superblock at byte " + std::to_string(superblockOffset) + ": " + why,
              "only what the volume holds is read");
  return true;
}

bool CUfsController::InodeByteOffset(uint64_t inode, uint64_t& byte) const {
  if (!geometryOk_ || inode >= inodesCount) return false;
  const uint64_t group = inode / geometry.inodesPerGroup;
  const uint64_t index = inode % geometry.inodesPerGroup;
  const uint64_t fragment = geometry.GroupStart(group) + geometry.inodeFragment;
  // Group starts fit in 64 bits (32-bit counts times 32-bit sizes); the
  // volume's end bounds the rest.
  if (fragment >= blocksCount) return false;
  // With 1,024 inodes per group, inode 2050 is index 2 of group 2: 512 bytes into that group's
  // inodes on UFS2, 256 on UFS1.
  byte = fragment * geometry.fragmentSize + index * inodeSize;
  return byte + inodeSize <= SizeInBytes();
}

bool CUfsController::DecodeInode(std::span<const uint8_t> bytes, ExtInode& out) const {
  return ParseUfsInode(bytes, InodeLayout(), out);
}

std::unique_ptr<CExtFileNode> CUfsController::ReadInode(uint64_t inode) {
  if (formatVersion == 0) return nullptr;
  std::vector<uint8_t> bytes;
  if (!ReadInodeBytes(inode, bytes)) return nullptr;
  auto node = std::make_unique<CUfsFileNode>(this);
  node->controller = Controller();
  node->id = inode;
  node->SetInode(bytes);
  node->size = node->inode.size;
  node->times = ExtInodeTimes(node->inode);
  node->creationTime = RecordSeconds(node->times.creation.seconds);
  node->modificationTime = RecordSeconds(node->times.modification.seconds);
  node->flags = node->inode.IsDirectory()                  ? NodeFlags::kFolder
                : node->inode.Type() == kExtModeSymlink ? NodeFlags::kSymlink
                                                        : 0;
  uint64_t byte = 0;
  if (InodeByteOffset(inode, byte)) node->dataStartSector = SourceSectorOf(byte);
  return node;
}

uint64_t CUfsController::GroupDataStart(uint64_t group) const {
  return geometry.GroupStart(group) + geometry.dataFragment;
}

void CUfsController::ParseDirectoryBlock(std::span<const uint8_t> block, bool, std::vector<ExtDirectoryEntry>& out,
                                         ExtDirectoryBreak* broken) const {
  ParseUfsDirectoryBlock(block, DirectoryFormat(), out, broken);
}

bool CUfsController::HoldsDirectoryChain(std::span<const uint8_t> block, uint64_t& self) const {
  return HoldsUfsDirectoryChain(block, DirectoryFormat(), self);
}

void CUfsController::MetadataRanges(std::vector<std::pair<uint64_t, uint64_t>>& out) const {
  if (!geometryOk_) return;
  // Superblock copy, group header and inodes of each group.
  for (uint64_t g = 0; g < groupCount; ++g) {
    const uint64_t start = geometry.GroupStart(g);
    // The range stops where the group's data begins. Fragments between the group's base and its
    // superblock copy are not listed.
    out.emplace_back(start + geometry.superblockFragment, start + geometry.dataFragment);
  }
  // Rotation can put groups out of order: with 1,000 fragments per group, offset 100 and mask
  // 0xFFFFFFF0, group 15 starts at 16,500 but group 16 at 16,000.
  std::sort(out.begin(), out.end());
}

// The returned pointer lasts only until the cache is cleared, which a later call for another group
// may do, so callers use it at once.
const std::vector<uint8_t>* CUfsController::GroupHeader(uint64_t group) {
  auto found = groupHeaders_.find(group);
  // An empty entry records a header that failed before, so it is not read again for every fragment
  // or inode asked about.
  if (found != groupHeaders_.end()) return found->second.empty() ? nullptr : &found->second;
  if (groupHeaders_.size() >= kMaxCachedHeaders) groupHeaders_.clear();
  std::vector<uint8_t>& header = groupHeaders_[group];
  const uint32_t fragments = blockSize / addressUnitSize;
  header.assign(blockSize, 0);
  if (!ReadBlocks(header.data(), fragments, geometry.GroupStart(group) + geometry.groupHeaderFragment) ||
      UfsRead32(header, 4, geometry.order) != kGroupMagic) {
    // The reference points into the cache, so clearing it leaves the empty entry that marks the
    // failure.
    header.clear();
    return nullptr;
  }
  return &header;
}

bool CUfsController::IsBlockUsed(uint64_t fragment) {
  if (!geometryOk_ || fragment >= blocksCount) return true;
  const uint64_t group = fragment / geometry.fragmentsPerGroup;
  const uint64_t bit = fragment % geometry.fragmentsPerGroup;
  const std::vector<uint8_t>* header = GroupHeader(group);
  if (!header) return true;
  // The header's field at 96 is the map's byte offset. With 1,000 fragments per group, fragment
  // 2,013 is bit 13 of group 2: byte 1 of the map, bit 5. The 64-bit sum keeps a damaged offset
  // from wrapping, and one past the header answers "in use".
  const uint64_t at = uint64_t(UfsRead32(*header, 96, geometry.order)) + bit / 8;
  if (at >= header->size()) return true;
  // The map marks free fragments.
  return !(((*header)[at] >> (bit % 8)) & 1);
}

uint64_t CUfsController::GroupInodes(std::span<const uint8_t> header) const {
  // The group's own count of its inodes (cg_niblk; a 16-bit field on UFS1)
  // and, on UFS2, of those initialised so far (cg_initediblk): an inode past
  // them was never allocated. A count of none, or more than the superblock
  // gives a group, is the header's damage and not taken.
  uint64_t held = geometry.inodesPerGroup;
  const uint64_t own = geometry.version == 2 ? UfsRead32(header, 116, geometry.order)
                       : held < 32768       ? UfsRead16(header, 18, geometry.order)
                                            : 0;
  if (own == 0 || own > held) return held;
  held = own;
  if (geometry.version == 2) {
    const uint64_t initialised = UfsRead32(header, 120, geometry.order);
    if (initialised != 0 && initialised < held) held = initialised;
  }
  return held;
}

bool CUfsController::IsInodeUsed(uint64_t inode) {
  if (!geometryOk_ || inode >= inodesCount) return false;
  const uint64_t group = inode / geometry.inodesPerGroup;
  const uint64_t bit = inode % geometry.inodesPerGroup;
  const std::vector<uint8_t>* header = GroupHeader(group);
  if (!header) return true;
  if (bit >= GroupInodes(*header)) return false;
  const uint64_t at = uint64_t(UfsRead32(*header, 92, geometry.order)) + bit / 8;
  if (at >= header->size()) return true;
  return ((*header)[at] >> (bit % 8)) & 1;
}

void CUfsController::SavePartition(std::ostream& out) {
  zr::WriteLe(out, superblockOffset, 8);
  std::vector<uint8_t> copy = ufsSuperblock;
  // LoadPartition reads exactly this many bytes, so a shorter copy is padded to keep later data in
  // the stream aligned.
  copy.resize(zr::kUfsSuperblockBytes, 0);
  out.write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
}

void CUfsController::LoadPartition(std::istream& in) {
  superblockOffset = zr::ReadLe(in, 8);
  ufsSuperblock.assign(zr::kUfsSuperblockBytes, 0);
  in.read(reinterpret_cast<char*>(ufsSuperblock.data()), static_cast<std::streamsize>(ufsSuperblock.size()));
  // A short read leaves the geometry as it was instead of parsing a partly filled superblock.
  if (!in) return;
  // Only the offset and raw superblock are stored here, so the derived fields are rebuilt,
  // blockSize before clusterSize copies it.
  TakeUfsGeometry();
  superblockSector = SourceSectorOf(superblockOffset);
  clusterSize = blockSize;
}
