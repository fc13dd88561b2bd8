#include "readers/xfs/xfs_controller.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/progress.h"
#include "readers/xfs/ondisk/directory.h"
#include "readers/xfs/ondisk/superblock.h"
#include "readers/xfs/xfs_file_node.h"

using zr::be16;
using zr::be32;
using zr::be64;

namespace {

// Leaf and node directories keep their data blocks below this logical byte
// offset; leaf, node and free-index blocks live above it.
constexpr uint64_t kDirectoryLeafOffset = uint64_t(32) << 30;
constexpr uint32_t kInodeCacheLines = 64;
constexpr uint32_t kInodeCacheLineBytes = 16384;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t ClampSeconds(int64_t seconds) {
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX)));
}

void WriteLe(std::ostream& out, uint64_t value, int bytes) {
  char buffer[8];
  for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<char>(value >> (8 * i));
  out.write(buffer, bytes);
}

uint64_t ReadLe(std::istream& in, int bytes) {
  unsigned char buffer[8] = {};
  in.read(reinterpret_cast<char*>(buffer), bytes);
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(buffer[i]) << (8 * i);
  return value;
}

}  // namespace

CXfsController::CXfsController() : CPartition(volume_kind::kXfs) {}

CXfsController::CXfsController(CDiskController* owner_, uint64_t start, std::span<const uint8_t> sb)
    : CPartition(owner_, start, be16(sb, 102), 0) {
  VolumeKind = volume_kind::kXfs;
  blockSize = be32(sb, 4);
  dataBlocks = be64(sb, 8);
  rootInode = be64(sb, 56);
  blocksPerGroup = be32(sb, 84);
  groupCount = be32(sb, 88);
  inodeSize = be16(sb, 104);
  inodesPerBlockLog = sb[123];
  groupBlockLog = sb[124];
  directoryBlockFactor = 1u << sb[192];
  // (block size / sector size) x blocks per group x groups; the probe has
  // checked that block and sector sizes are powers of two.
  size = static_cast<uint64_t>(blockSize / bytesPerSector) * blocksPerGroup * groupCount;
  clusterSize = blockSize;
  XfsSuperblock parsed;
  if (ParseXfsSuperblock(sb, parsed)) {
    versionNumber = parsed.versionNumber;
    features2 = parsed.features2;
    incompat = parsed.incompat;
    directoryBlockLog = parsed.directoryBlockLog;
  }
}

CXfsController::~CXfsController() = default;

XfsGeometry CXfsController::Geometry() const {
  XfsSuperblock sb;
  sb.blockSize = blockSize;
  sb.sectorSize = static_cast<uint16_t>(bytesPerSector);
  sb.inodeSize = static_cast<uint16_t>(inodeSize);
  sb.blocksPerGroup = blocksPerGroup;
  sb.groupCount = groupCount;
  sb.groupBlockLog = groupBlockLog;
  sb.inodesPerBlockLog = inodesPerBlockLog;
  sb.directoryBlockLog = directoryBlockLog;
  sb.versionNumber = versionNumber;
  sb.features2 = features2;
  sb.incompat = incompat;
  return sb.Geometry();
}

int CXfsController::Mount() {
  // The version and feature fields decide every layout below; a volume
  // loaded from scan information has only the V4 fields, so read them again.
  if (owner && bytesPerSector >= 512 && bytesPerSector <= 65536) {
    std::vector<uint8_t> sector(std::max<uint32_t>(bytesPerSector, kXfsSuperblockBytes), 0);
    XfsSuperblock sb;
    if (owner->ReadSectors(sector.data(), bytesPerSector, volumeStart) == 0 && ParseXfsSuperblock(sector, sb) &&
        sb.blockSize == blockSize && sb.inodeSize == inodeSize) {
      versionNumber = sb.versionNumber;
      features2 = sb.features2;
      incompat = sb.incompat;
      directoryBlockLog = sb.directoryBlockLog;
    }
  }
  const XfsGeometry g = Geometry();
  const bool usable = IsPowerOfTwo(blockSize) && blockSize >= 512 && blockSize <= 65536 &&
                      IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 && bytesPerSector <= blockSize &&
                      IsPowerOfTwo(inodeSize) && inodeSize > g.InodeCoreSize() && inodeSize <= blockSize &&
                      inodesPerBlockLog < 32 && (uint64_t(inodeSize) << inodesPerBlockLog) == blockSize &&
                      groupBlockLog <= 32 && blocksPerGroup != 0 && groupCount != 0 &&
                      uint64_t(blocksPerGroup) <= (uint64_t(1) << groupBlockLog) &&
                      g.DirectoryBlockSize() <= 65536 && directoryBlockLog < 16;
  return usable ? 1 : 0;
}

bool CXfsController::ReadVolumeBytes(uint8_t* buffer, uint32_t length, uint64_t byteOffset) {
  std::memset(buffer, 0, length);
  if (!owner || bytesPerSector == 0 || byteOffset % bytesPerSector != 0 || length % bytesPerSector != 0) return false;
  const uint64_t volumeBytes = size * bytesPerSector;
  if (byteOffset >= volumeBytes) return false;
  const uint32_t inside = static_cast<uint32_t>(std::min<uint64_t>(length, volumeBytes - byteOffset));
  return owner->ReadSectors(buffer, inside, volumeStart + byteOffset / bytesPerSector) == 0;
}

bool CXfsController::BlockToSector(uint64_t fsb, uint64_t& sector) const {
  if (groupBlockLog >= 64 || bytesPerSector == 0) return false;
  const uint64_t group = fsb >> groupBlockLog;
  const uint64_t blockInGroup = fsb & ((uint64_t(1) << groupBlockLog) - 1);
  if (group >= groupCount || blockInGroup >= blocksPerGroup) return false;
  sector = (group * blocksPerGroup + blockInGroup) * blockSize / bytesPerSector;
  return true;
}

bool CXfsController::InodeLocation(uint64_t ino, uint64_t& sector, uint32_t& positionInBlock) const {
  const unsigned shift = unsigned(groupBlockLog) + inodesPerBlockLog;
  if (shift >= 64 || bytesPerSector == 0) return false;
  const uint64_t group = ino >> shift;
  const uint64_t blockInGroup = (ino >> inodesPerBlockLog) & ((uint64_t(1) << groupBlockLog) - 1);
  const uint64_t index = ino & ((uint64_t(1) << inodesPerBlockLog) - 1);
  if (group >= groupCount || blockInGroup >= blocksPerGroup) return false;
  const uint64_t byte = (group * blocksPerGroup + blockInGroup) * blockSize + index * inodeSize;
  sector = byte / bytesPerSector;
  positionInBlock = static_cast<uint32_t>(index * inodeSize);
  return true;
}

bool CXfsController::ReadInodeBytes(uint64_t ino, std::vector<uint8_t>& inode, uint64_t& sector) {
  uint32_t position = 0;
  if (!InodeLocation(ino, sector, position)) return false;
  const uint64_t byte = sector * bytesPerSector + position % bytesPerSector;
  const uint32_t lineBytes = std::max(kInodeCacheLineBytes, blockSize);
  const uint64_t lineOffset = byte / lineBytes * lineBytes;
  if (inodeCache_.size() != kInodeCacheLines) inodeCache_.assign(kInodeCacheLines, {});
  InodeCacheLine& line = inodeCache_[(lineOffset / lineBytes) % kInodeCacheLines];
  if (line.lineOffset != lineOffset) {
    line.bytes.assign(lineBytes, 0);
    line.ok = ReadVolumeBytes(line.bytes.data(), lineBytes, lineOffset);
    line.lineOffset = lineOffset;
  }
  if (!line.ok) {
    line.lineOffset = ~uint64_t(0);  // try again next time; the read may have been stopped
    return false;
  }
  const size_t within = static_cast<size_t>(byte - lineOffset);
  if (within + inodeSize > line.bytes.size()) return false;
  inode.assign(line.bytes.begin() + within, line.bytes.begin() + within + inodeSize);
  return true;
}

std::unique_ptr<CXfsFileNode> CXfsController::ReadInode(uint64_t ino, bool listingOnly) {
  if (!owner || owner->Running.load(std::memory_order_relaxed) == 0) return nullptr;
  std::vector<uint8_t> bytes;
  uint64_t sector = 0;
  if (!ReadInodeBytes(ino, bytes, sector)) return nullptr;
  const XfsGeometry g = Geometry();
  XfsInodeCore core;
  if (!ParseXfsInodeCore(bytes, g, core)) return nullptr;
  const uint16_t type = core.Type();
  if (type != kXfsDirectory && type != kXfsRegular && type != kXfsSymlink) return nullptr;
  // Version 3 inodes name themselves; another number means a stale or
  // misdirected inode.
  if (g.v5 && core.inodeNumber != ino) return nullptr;
  auto node = std::make_unique<CXfsFileNode>(this);
  node->controller = owner;
  node->id = ino;
  node->size = core.size;
  node->modificationTime = ClampSeconds(core.modificationTime);
  node->creationTime = ClampSeconds(core.changeTime);
  node->blocksInUse = core.blocksInUse;
  node->extentCount = static_cast<uint32_t>(std::min<uint64_t>(core.extentCount, UINT32_MAX));
  node->inodeType = type;
  node->forkFormat = core.format;
  node->attributeForkOffset = core.attributeForkOffset;
  node->dataStartSector = sector;
  node->flags = type == kXfsDirectory ? NodeFlags::kFolder : 0;
  if (!listingOnly) {
    const zr::ByteSpan fork = XfsDataFork(bytes, core, g);
    node->fork.assign(fork.begin(), fork.end());
  }
  return node;
}

int CXfsController::CheckBackupSuperblock() {
  if (!owner || groupCount == 0 || bytesPerSector == 0) return 0;
  const uint64_t sector = volumeStart + uint64_t(groupCount - 1) * blocksPerGroup * blockSize / bytesPerSector;
  std::vector<uint8_t> copy(std::max<uint32_t>(bytesPerSector, kXfsSuperblockBytes), 0);
  if (owner->ReadSectors(copy.data(), bytesPerSector, sector) != 0) return 0;
  // The copy's magic is not required: matching geometry is the test.
  if (be16(copy.data() + 102) != bytesPerSector || be16(copy.data() + 104) != inodeSize ||
      be32(copy.data() + 4) != blockSize || be32(copy.data() + 88) != groupCount || copy[124] != groupBlockLog ||
      copy[123] != inodesPerBlockLog)
    return 0;
  rootInode = be64(copy.data() + 56);
  return 1;
}

void CXfsController::AddChild(uint64_t directoryIno, uint64_t childIno, const std::string& name,
                              std::vector<uint64_t>& subdirectories) {
  std::unique_ptr<CXfsFileNode> child = ReadInode(childIno, true);
  if (!child || !owner || !owner->store) return;
  const bool folder = child->inodeType == kXfsDirectory;
  // Each directory is listed once: a second entry naming it is damage (XFS
  // has no directory hard links) and, when it names an ancestor, a cycle.
  if (folder && !seenDirectories_.insert(childIno).second) return;
  NodeRecord record;
  record.size = child->size;
  record.dataStartSector = child->dataStartSector;
  record.id = childIno;
  record.parentId = directoryIno;
  record.flags = child->flags | NodeFlags::kLive;
  record.creationTime = child->creationTime;
  record.modificationTime = child->modificationTime;
  // Widened byte for byte: no decoding of the on-disk bytes.
  std::u16string wide(name.size(), u'\0');
  for (size_t i = 0; i < name.size(); ++i) wide[i] = static_cast<unsigned char>(name[i]);
  record.nameOffset = owner->store->namesSize;
  record.nameLength = static_cast<uint16_t>(wide.size());
  owner->store->AddEntry(record, wide);
  if (folder) subdirectories.push_back(childIno);
}

void CXfsController::WalkDirectory(uint64_t directoryIno, std::vector<uint64_t>& subdirectories) {
  if (!owner || owner->Running.load(std::memory_order_relaxed) == 0) return;
  std::unique_ptr<CXfsFileNode> directory = ReadInode(directoryIno, false);
  if (!directory || directory->inodeType != kXfsDirectory) return;
  if (owner->sink) owner->sink->ProgressTick();
  const XfsGeometry g = Geometry();

  if (directory->forkFormat == kXfsLocal) {
    std::vector<XfsDirectoryEntry> entries;
    if (!ParseXfsShortFormDirectory(directory->fork, g, directoryIno == rootInode, AltShortForm, entries)) return;
    for (const XfsDirectoryEntry& entry : entries) {
      if (owner->Running.load(std::memory_order_relaxed) == 0) return;
      AddChild(directoryIno, entry.inode, entry.name, subdirectories);
    }
    return;
  }
  if (directory->forkFormat != kXfsExtents && directory->forkFormat != kXfsBtree) return;
  if (!directory->LoadExtents()) return;

  // The data blocks are the mapped directory blocks below the leaf offset
  // and the directory size, in logical order; holes are skipped.
  const uint32_t dirBlock = g.DirectoryBlockSize();
  const uint64_t dataEnd = std::min(directory->size, kDirectoryLeafOffset);
  uint64_t mappedBytes = 0;
  for (const XfsExtent& extent : directory->extents) {
    const uint64_t first = extent.startOffset * blockSize;
    if (first >= dataEnd) break;
    mappedBytes += std::min(dataEnd, first + uint64_t(extent.blockCount) * blockSize) - first;
  }
  ProgressTotal += mappedBytes + blockSize;

  std::vector<uint8_t> buffer(dirBlock);
  std::vector<XfsDirectoryEntry> entries;
  const uint32_t header = g.DirectoryHeaderSize();
  uint64_t nextOffset = 0;  // directory blocks below this are done
  for (const XfsExtent& extent : directory->extents) {
    const uint64_t first = extent.startOffset * blockSize;
    if (first >= dataEnd) break;
    const uint64_t last = std::min(dataEnd, first + uint64_t(extent.blockCount) * blockSize);
    for (uint64_t o = std::max(nextOffset, first / dirBlock * dirBlock); o < last; o += dirBlock) {
      nextOffset = o + dirBlock;
      if (owner->Running.load(std::memory_order_relaxed) == 0) return;
      ProgressDone += dirBlock;
      if ((o / blockSize) % 100 == 0 && owner->sink) owner->sink->ProgressTick();
      directory->ReadFileRange(buffer.data(), o, dirBlock);
      const XfsDataBlockKind kind = XfsDataBlockKindOf(buffer, g);
      if (kind == XfsDataBlockKind::None) return;  // not a data block: the listing ends
      const size_t end = XfsDataBlockEntriesEnd(buffer, kind);
      size_t start = header;
      if (o == 0) {
        // "." and ".." open the first block, and "." names this directory.
        if (header + 32 > end || buffer[header + 9] != '.' || buffer[header + 25] != '.' ||
            buffer[header + 26] != '.' || be64(buffer.data() + header) != directoryIno)
          return;
        start = header + 32;
      }
      entries.clear();
      ParseXfsDataBlockEntries(buffer, g, start, end, entries);
      for (const XfsDirectoryEntry& entry : entries) {
        if (owner->Running.load(std::memory_order_relaxed) == 0) return;
        AddChild(directoryIno, entry.inode, entry.name, subdirectories);
      }
    }
  }
}

int CXfsController::ScanFileSystem() {
  if (!owner) return 0;
  ProgressTotal = 0;
  ProgressDone = 0;
  AltShortForm = 0;
  seenDirectories_.clear();
  inodeCache_.clear();
  if (!Mount()) {
    // Geometry that cannot address anything: an empty tree.
    if (owner->store) owner->LinkOrphanFolders(owner->store->nextIndex);
    return static_cast<int>(owner->Running.load());
  }
  CheckBackupSuperblock();
  if (owner->store) owner->store->SetRootId(rootInode);

  // Depth-first with an explicit stack: the last subdirectory found is
  // walked first, as a recursion would, but the depth costs no stack.
  std::vector<uint64_t> pending{rootInode};
  seenDirectories_.insert(rootInode);
  std::vector<uint64_t> found;
  while (!pending.empty() && owner->Running.load(std::memory_order_relaxed) != 0) {
    const uint64_t directory = pending.back();
    pending.pop_back();
    found.clear();
    WalkDirectory(directory, found);
    pending.insert(pending.end(), found.begin(), found.end());
  }
  seenDirectories_.clear();
  inodeCache_.clear();
  if (owner->store) owner->LinkOrphanFolders(owner->store->nextIndex);
  return static_cast<int>(owner->Running.load());
}

void CXfsController::SavePartition(std::ostream& out) {
  WriteLe(out, rootInode, 8);
  WriteLe(out, groupCount, 4);
  WriteLe(out, blocksPerGroup, 4);
  WriteLe(out, blockSize, 4);
  WriteLe(out, directoryBlockFactor, 4);
  WriteLe(out, inodeSize, 4);
  WriteLe(out, AltShortForm, 4);
  WriteLe(out, groupBlockLog, 1);
  WriteLe(out, inodesPerBlockLog, 1);
}

void CXfsController::LoadPartition(std::istream& in) {
  rootInode = ReadLe(in, 8);
  groupCount = static_cast<uint32_t>(ReadLe(in, 4));
  blocksPerGroup = static_cast<uint32_t>(ReadLe(in, 4));
  blockSize = static_cast<uint32_t>(ReadLe(in, 4));
  directoryBlockFactor = static_cast<uint32_t>(ReadLe(in, 4));
  inodeSize = static_cast<uint32_t>(ReadLe(in, 4));
  AltShortForm = static_cast<uint32_t>(ReadLe(in, 4));
  groupBlockLog = static_cast<uint8_t>(ReadLe(in, 1));
  inodesPerBlockLog = static_cast<uint8_t>(ReadLe(in, 1));
  for (uint32_t f = directoryBlockFactor, log = 0; f > 1 && log < 16; f >>= 1, ++log) directoryBlockLog = uint8_t(log + 1);
}
