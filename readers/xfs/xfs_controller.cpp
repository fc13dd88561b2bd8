#include "readers/xfs/xfs_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/metadata_cache.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "engine/progress.h"
#include "engine/stream_io.h"
#include "readers/xfs/ondisk/checksum.h"
#include "readers/xfs/ondisk/directory.h"
#include "readers/xfs/ondisk/superblock.h"
#include "readers/xfs/xfs_file_node.h"
#include "readers/xfs/xfs_inode_walk.h"
#include "readers/xfs/xfs_prefetch.h"

using zr::be16;
using zr::be32;
using zr::be64;

namespace {

// Leaf and node directories keep their data blocks below this logical byte
// offset; leaf, node and free-index blocks live above it.
constexpr uint64_t kDirectoryLeafOffset = uint64_t(32) << 30;
constexpr uint32_t kInodeCacheLines = 32;
constexpr uint32_t kInodeCacheLineBytes = 262144;
// How far the read-ahead may run ahead of the walk: well within any page
// cache, and beyond the inode area of most volumes.
constexpr uint64_t kPrefetchBudget = uint64_t(128) << 20;
// Data blocks of one directory requested ahead at most.
constexpr uint64_t kDirectoryPrefetchBytes = uint64_t(64) << 20;

// The hash index of leaf and node folders (leaf and node blocks from 32 GiB,
// free-index blocks from 64 GiB) ends before this logical byte offset.
constexpr uint64_t kDirectoryIndexEnd = uint64_t(96) << 30;
// Directory blocks failing their checksum logged one by one per scan; the
// rest are counted in one line.
constexpr uint64_t kMaxChecksumLines = 64;

// Inodes that no folder names, listed under "Lost Folders" at most: each
// costs a record in the store and a read.
constexpr size_t kMaxUnnamedInodes = size_t(1) << 22;

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t ClampSeconds(int64_t seconds) {
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX)));
}

using zr::ReadLe;
using zr::WriteLe;

}  // namespace

CXfsController::CXfsController() : CPartition(volume_kind::kXfs) {}

CXfsController::CXfsController(CDiskController* owner_, uint64_t start, std::span<const uint8_t> sb)
    : CPartition(owner_, start, be16(sb, 102), 0) {
  VolumeKind = volume_kind::kXfs;
  // The probe has checked the magic; every probe hands in a whole sector.
  XfsSuperblock parsed;
  ParseXfsSuperblock(sb, parsed);
  blockSize = parsed.blockSize;
  dataBlocks = parsed.dataBlocks;
  rootInode = parsed.rootInode;
  blocksPerGroup = parsed.blocksPerGroup;
  groupCount = parsed.groupCount;
  inodeSize = parsed.inodeSize;
  inodesPerBlockLog = parsed.inodesPerBlockLog;
  groupBlockLog = parsed.groupBlockLog;
  directoryBlockFactor = 1u << parsed.directoryBlockLog;
  // (block size / sector size) x blocks per group x groups; the probe has
  // checked that block and sector sizes are powers of two.
  size = static_cast<uint64_t>(blockSize / bytesPerSector) * blocksPerGroup * groupCount;
  clusterSize = blockSize;
  TakeFeatures(parsed);
  TakeInternalInodes(sb);
}

CXfsController::~CXfsController() = default;

XfsGeometry CXfsController::Geometry() const {
  XfsGeometry g;
  g.blockSize = blockSize;
  g.sectorSize = bytesPerSector;
  g.inodeSize = inodeSize;
  g.blocksPerGroup = blocksPerGroup;
  g.groupCount = groupCount;
  g.groupBlockLog = groupBlockLog;
  g.inodesPerBlockLog = inodesPerBlockLog;
  g.directoryBlockLog = directoryBlockLog;
  SetXfsFeatures(versionNumber, features2, incompat, g);
  return g;
}

void CXfsController::TakeFeatures(const XfsSuperblock& sb) {
  versionNumber = sb.versionNumber;
  features2 = sb.features2;
  incompat = sb.incompat;
  directoryBlockLog = sb.directoryBlockLog;
}

int CXfsController::Mount() {
  // The version and feature fields decide every layout below; a volume
  // loaded from scan information has only the V4 fields, so read them again.
  if (Attached() && bytesPerSector >= 512 && bytesPerSector <= 65536) {
    std::vector<uint8_t> sector(std::max<uint32_t>(bytesPerSector, kXfsSuperblockBytes), 0);
    XfsSuperblock sb;
    if (ReadBytes(sector.data(), bytesPerSector, 0) == 0 && ParseXfsSuperblock(sector, sb) &&
        sb.blockSize == blockSize && sb.inodeSize == inodeSize) {
      TakeFeatures(sb);
      TakeInternalInodes(sector);
      dataBlocks = sb.dataBlocks;
    }
  }
  LimitGroupCount();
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

void CXfsController::LimitGroupCount() {
  // A damaged group count would have every walk over the groups read past
  // the end of the source for billions of groups: groups that would start
  // beyond the end of the source do not exist. (The data block count is
  // not the judge: a damaged one would drop groups that are there.)
  if (blocksPerGroup == 0 || blockSize == 0 || bytesPerSector == 0) return;
  uint64_t limit = groupCount;
  if (SourceBytes() != 0) {
    const uint64_t sourceSector = SourceSectorSize();
    const uint64_t start = volumeStart * sourceSector;
    const uint64_t room = SourceBytes() > start ? SourceBytes() - start : 0;
    const uint64_t groupBytes = uint64_t(blocksPerGroup) * blockSize;
    limit = std::min<uint64_t>(limit, (room + groupBytes - 1) / groupBytes);
  }
  if (limit == 0 || limit >= groupCount) return;
  Log("Superblock of the XFS volume",
      "names " + std::to_string(groupCount) + " allocation groups where the volume holds " + std::to_string(limit) +
          ": the others are not read",
      kLogError);
  groupCount = static_cast<uint32_t>(limit);
  size = static_cast<uint64_t>(blockSize / bytesPerSector) * blocksPerGroup * groupCount;
}

bool CXfsController::ReadVolumeBytes(uint8_t* buffer, uint32_t length, uint64_t byteOffset) {
  if (byteOffset >= SizeInBytes()) {
    std::memset(buffer, 0, length);
    return false;
  }
  return ReadBytes(buffer, length, byteOffset) == 0;
}

bool CXfsController::BlockToSector(uint64_t fsb, uint64_t& sector) const {
  if (groupBlockLog >= 64 || bytesPerSector == 0) return false;
  const uint64_t group = fsb >> groupBlockLog;
  const uint64_t blockInGroup = fsb & ((uint64_t(1) << groupBlockLog) - 1);
  if (group >= groupCount || blockInGroup >= blocksPerGroup) return false;
  sector = (group * blocksPerGroup + blockInGroup) * blockSize / bytesPerSector;
  return true;
}

uint64_t CXfsController::GroupBlocks(uint64_t group) const {
  if (group >= groupCount) return 0;
  if (group + 1 < groupCount || dataBlocks == 0) return blocksPerGroup;
  const uint64_t first = group * blocksPerGroup;
  return dataBlocks > first ? std::min<uint64_t>(dataBlocks - first, blocksPerGroup) : 0;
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

MetadataCache& CXfsController::Metadata() {
  if (!metadata_) {
    metadata_ = std::make_unique<MetadataCache>(*this, std::max(kInodeCacheLineBytes, blockSize), kInodeCacheLines);
    metadata_->onAreaRead = [this](uint64_t bytesRead) {
      if (prefetch_) prefetch_->Advance(bytesRead);
    };
  }
  return *metadata_;
}

bool CXfsController::ReadMetadata(uint8_t* out, uint32_t length, uint64_t byte) {
  return Metadata().Read(out, length, byte);
}

namespace {

// The types the walk lists: folders, files and symbolic links.
bool ListedType(uint16_t type) { return type == kXfsDirectory || type == kXfsRegular || type == kXfsSymlink; }

}  // namespace

bool CXfsController::ReadInodeCore(uint64_t ino, XfsInodeCore& core, zr::ByteSpan& inode, uint64_t& sector) {
  inodeDamaged_ = false;
  inodeParsed_ = false;
  if (StopRequested()) return false;
  inodeDamaged_ = true;  // until it proves to be an inode of a listed type
  uint32_t position = 0;
  if (!InodeLocation(ino, sector, position)) return false;
  const uint64_t byte = sector * bytesPerSector + position % bytesPerSector;
  // Parsed where the cache holds it; copied only from a damaged area.
  if (const uint8_t* cached = Metadata().Peek(byte, inodeSize)) {
    inode = zr::ByteSpan(cached, inodeSize);
  } else {
    inodeCopy_.resize(inodeSize);
    if (!Metadata().Read(inodeCopy_.data(), inodeSize, byte)) return false;
    inode = inodeCopy_;
  }
  const XfsGeometry g = Geometry();
  if (!ParseXfsInodeCore(inode, g, core)) return false;
  // Version 3 inodes name themselves; another number means a stale or
  // misdirected inode.
  if (g.v5 && core.inodeNumber != ino && !(ino == rootInode && acceptRootNumber_)) return false;
  inodeParsed_ = true;
  if (!typeFromEntry_.empty()) {
    const auto entryType = typeFromEntry_.find(ino);
    if (entryType != typeFromEntry_.end()) core.mode = static_cast<uint16_t>((core.mode & 0x0FFF) | entryType->second << 12);
  }
  const uint16_t type = core.Type();
  // Devices, pipes and sockets are not listed; a type that is none of the
  // file types is damage.
  inodeDamaged_ = type != 0x1 && type != 0x2 && type != 0x6 && type != 0xC && !ListedType(type);
  return ListedType(type);
}

std::unique_ptr<CXfsFileNode> CXfsController::ReadInode(uint64_t ino, bool listingOnly) {
  XfsInodeCore core;
  zr::ByteSpan bytes;
  uint64_t sector = 0;
  if (!ReadInodeCore(ino, core, bytes, sector)) return nullptr;
  const uint16_t type = core.Type();
  auto node = std::make_unique<CXfsFileNode>(this);
  node->controller = Controller();
  node->id = ino;
  node->size = core.size;
  node->modificationTime = ClampSeconds(core.modificationTime);
  node->creationTime = ClampSeconds(core.changeTime);
  node->times = {{core.changeTime, core.changeNanoseconds}, {core.modificationTime, core.modificationNanoseconds}};
  node->blocksInUse = core.blocksInUse;
  node->extentCount = static_cast<uint32_t>(std::min<uint64_t>(core.extentCount, UINT32_MAX));
  node->inodeType = type;
  node->forkFormat = core.format;
  node->attributeForkOffset = core.attributeForkOffset;
  node->dataStartSector = sector;
  node->flags = type == kXfsDirectory ? NodeFlags::kFolder : type == kXfsSymlink ? NodeFlags::kSymlink : 0;
  if (!listingOnly) {
    const XfsGeometry g = Geometry();
    const zr::ByteSpan fork = XfsDataFork(bytes, core, g);
    node->fork.assign(fork.begin(), fork.end());
    node->checksumBad = g.v5 && !XfsInodeChecksumOk(bytes);
  }
  return node;
}

int CXfsController::CheckBackupSuperblock() {
  if (!Attached() || groupCount == 0 || bytesPerSector == 0) return 0;
  const uint64_t byte = uint64_t(groupCount - 1) * blocksPerGroup * blockSize;
  std::vector<uint8_t> copy(std::max<uint32_t>(bytesPerSector, kXfsSuperblockBytes), 0);
  if (ReadBytes(copy.data(), bytesPerSector, byte) != 0) return 0;
  // The copy's magic is not required: matching geometry is the test.
  if (be16(copy.data() + 102) != bytesPerSector || be16(copy.data() + 104) != inodeSize ||
      be32(copy.data() + 4) != blockSize || be32(copy.data() + 88) != groupCount || copy[124] != groupBlockLog ||
      copy[123] != inodesPerBlockLog)
    return 0;
  rootInode = be64(copy.data() + 56);
  return 1;
}

namespace {

// The inode type (mode >> 12) a directory entry's file-type byte names; 0
// for none or a whiteout.
uint16_t InodeTypeOfEntry(uint8_t fileType) {
  static constexpr uint16_t kTypes[] = {0, kXfsRegular, kXfsDirectory, 0x2, 0x6, 0x1, 0xC, kXfsSymlink};
  return fileType < std::size(kTypes) ? kTypes[fileType] : 0;
}

const char* TypeWord(uint16_t type) {
  switch (type) {
    case kXfsRegular: return "file";
    case kXfsDirectory: return "folder";
    case kXfsSymlink: return "symbolic link";
    case 0x1: return "pipe";
    case 0x2: return "character device";
    case 0x6: return "block device";
    case 0xC: return "socket";
    default: return "inode of no known type";
  }
}

}  // namespace

void CXfsController::AddChild(uint64_t directoryIno, uint64_t childIno, std::string_view name, uint8_t fileType,
                              std::vector<uint64_t>& subdirectories) {
  CNodeStore* store = Store();
  if (!store) return;
  if (turbo_) liveNames_.insert(LiveNameKey(directoryIno, childIno, name));
  if (reachedSorted_) {
    reachedLate_.insert(childIno);
  } else {
    reached_.push_back(childIno);
  }
  XfsInodeCore core;
  zr::ByteSpan bytes;
  uint64_t sector = 0;
  bool listed = ReadInodeCore(childIno, core, bytes, sector);
  const uint16_t entryType = InodeTypeOfEntry(fileType);
  if (inodeParsed_ && entryType != 0 && entryType != core.Type()) {
    // The entry and its inode disagree on what the file is: one of them is
    // damaged. A listed type in the inode is kept; an inode whose type
    // would hide the file is read as its entry says.
    const bool asEntry = !listed && ListedType(entryType);
    Log("Inode " + std::to_string(childIno) + " of the entry \"" + std::string(name) + "\" in folder " +
            std::to_string(directoryIno) + " is a " + TypeWord(core.Type()) + " where its entry says " +
            TypeWord(entryType),
        asEntry ? "it is read as its entry says" : "it is read as its inode says", kLogError);
    if (asEntry) {
      typeFromEntry_[childIno] = entryType;
      listed = ReadInodeCore(childIno, core, bytes, sector);
    }
  }
  if (!listed) {
    // A name whose inode cannot be read or is not an inode any more: the
    // entry is lost, and the log says which.
    if (inodeDamaged_)
      Log("Inode " + std::to_string(childIno) + " of the entry \"" + std::string(name) + "\" in folder " +
              std::to_string(directoryIno),
          "cannot be read or is damaged: the entry is not listed", kLogError);
    return;
  }
  const bool folder = core.Type() == kXfsDirectory;
  // Each directory is listed once: a second entry naming it is damage (XFS
  // has no directory hard links) and, when it names an ancestor, a cycle.
  if (folder && !seenDirectories_.insert(childIno).second) return;
  NodeRecord record;
  record.size = core.size;
  record.dataStartSector = sector;
  record.id = childIno;
  record.parentId = directoryIno;
  record.flags = folder ? NodeFlags::kFolder | NodeFlags::kLive : NodeFlags::kLive;
  if (core.Type() == kXfsSymlink) record.flags |= NodeFlags::kSymlink;
  record.creationTime = ClampSeconds(core.changeTime);
  record.modificationTime = ClampSeconds(core.modificationTime);
  const NodeTimes times{{core.changeTime, core.changeNanoseconds}, {core.modificationTime, core.modificationNanoseconds}};
  // Widened byte for byte: no decoding of the on-disk bytes.
  wideName_.resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) wideName_[i] = static_cast<unsigned char>(name[i]);
  record.nameOffset = store->namesSize;
  record.nameLength = static_cast<uint16_t>(wideName_.size());
  if (folder && prefetch_ && core.format == kXfsExtents) {
    // Its walk comes later; by then its blocks may have arrived.
    const zr::ByteSpan fork = XfsDataFork(bytes, core, Geometry());
    directoryExtents_.clear();
    for (size_t i = 0; i < std::min<uint64_t>(core.extentCount, fork.size() / 16); ++i)
      directoryExtents_.push_back(DecodeXfsExtent(fork.data() + 16 * i));
    std::sort(directoryExtents_.begin(), directoryExtents_.end(),
              [](const XfsExtent& a, const XfsExtent& b) { return a.startOffset < b.startOffset; });
    prefetch_->HintDirectory(directoryExtents_, std::min(core.size, kDirectoryLeafOffset), kDirectoryPrefetchBytes);
  }
  store->AddEntry(record, wideName_, &times);
  if (folder) subdirectories.push_back(childIno);
}

void CXfsController::WalkDirectory(uint64_t directoryIno, std::vector<uint64_t>& subdirectories) {
  if (StopRequested()) return;
  std::unique_ptr<CXfsFileNode> directory = ReadInode(directoryIno, false);
  if (!directory || directory->inodeType != kXfsDirectory) return;
  ProgressTick();
  const XfsGeometry g = Geometry();

  if (directory->forkFormat == kXfsLocal) {
    std::vector<XfsDirectoryEntry> entries;
    if (!ParseXfsShortFormDirectory(directory->fork, g, directoryIno == rootInode, AltShortForm, entries)) return;
    for (const XfsDirectoryEntry& entry : entries) {
      if (StopRequested()) return;
      AddChild(directoryIno, entry.inode, entry.name, entry.fileType, subdirectories);
    }
    if (turbo_) CollectShortFormNames(directory->fork, directory->size, directoryIno);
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
  if (prefetch_ && directory->forkFormat == kXfsBtree)
    prefetch_->HintDirectory(directory->extents, dataEnd, kDirectoryPrefetchBytes);

  std::vector<uint8_t>& buffer = directoryBlock_;
  buffer.resize(dirBlock);
  std::vector<XfsDirectoryEntry>& entries = directoryEntries_;
  const uint32_t header = g.DirectoryHeaderSize();
  uint64_t nextOffset = 0;  // directory blocks below this are done
  for (const XfsExtent& extent : directory->extents) {
    const uint64_t first = extent.startOffset * blockSize;
    if (first >= dataEnd) break;
    const uint64_t last = std::min(dataEnd, first + uint64_t(extent.blockCount) * blockSize);
    for (uint64_t o = std::max(nextOffset, first / dirBlock * dirBlock); o < last; o += dirBlock) {
      nextOffset = o + dirBlock;
      if (StopRequested()) return;
      ProgressDone += dirBlock;
      if ((o / blockSize) % 100 == 0) ProgressTick();
      // A block that cannot be mapped must not be parsed from what the
      // buffer held before.
      const uint64_t unreadableBefore = UnreadableSourceSectors();
      const bool read = directory->ReadFileRange(buffer.data(), o, dirBlock);
      if (!read) std::memset(buffer.data(), 0, dirBlock);
      const bool partly = UnreadableSourceSectors() != unreadableBefore;
      const std::string where =
          "Directory block at byte " + std::to_string(o) + " of folder inode " + std::to_string(directoryIno);
      const char* const cost = "the names it holds are not listed; their files are searched for in the inode chunks";
      const XfsDataBlockKind kind = XfsDataBlockKindOf(buffer, g);
      if (kind == XfsDataBlockKind::None) {
        // A damaged block costs the names it holds, not the rest of the
        // folder; a block of zeros (never written) holds none.
        if (!read || partly || !AllZero(buffer)) Log(where + (read && !partly ? " is damaged" : " cannot be read"), cost, kLogError);
        continue;
      }
      if (partly) Log(where + " is partly unreadable", "names in its unreadable sectors are not listed", kLogError);
      else if (g.v5) CheckDirectoryBlock(buffer, where, "the names it holds are listed as read; some may be damaged");
      const size_t end = XfsDataBlockEntriesEnd(buffer, kind);
      size_t start = header;
      if (o == 0) {
        // "." and ".." open the first block, and "." names this directory.
        if (header + 32 > end || buffer[header + 9] != '.' || buffer[header + 25] != '.' ||
            buffer[header + 26] != '.') {
          Log(where + " does not start with \".\" and \"..\"", cost, kLogError);
          continue;
        }
        if (be64(buffer.data() + header) != directoryIno) {
          // The folder's map leads to another folder's blocks: nothing it
          // maps can be trusted as this folder's.
          Log(where + " belongs to folder inode " + std::to_string(be64(buffer.data() + header)),
              "the folder is not listed; its files are searched for in the inode chunks", kLogError);
          return;
        }
        start = header + 32;
      }
      if (turbo_) CollectBlockNames(buffer, start, end, directoryIno, false);
      entries.clear();
      ParseXfsDataBlockEntries(buffer, g, start, end, entries);
      for (const XfsDirectoryEntry& entry : entries) {
        if (StopRequested()) return;
        AddChild(directoryIno, entry.inode, entry.name, entry.fileType, subdirectories);
      }
    }
  }
  if (g.v5) CheckDirectoryIndex(*directory, mappedBytes);
}

bool CXfsController::CheckDirectoryBlock(zr::ByteSpan block, const std::string& where, const char* consequence) {
  const size_t offset = XfsDirectoryChecksumOffset(block);
  if (offset == 0) return false;
  const XfsChecksum crc = XfsChecksumAt(block, offset);
  if (crc.Ok()) return true;
  if (++checksumFailures_ > kMaxChecksumLines) return true;
  auto hex = [](uint32_t v) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return std::string(text);
  };
  Log(where + ": CRC32C mismatch (stored " + hex(crc.stored) + ", computed " + hex(crc.computed) + ")", consequence,
      kLogError);
  return true;
}

void CXfsController::CheckDirectoryIndex(CXfsFileNode& directory, uint64_t dataBytes) {
  // Names come from the data blocks alone; the index blocks are read only
  // for their checksums, as far as the data blocks could need an index.
  const uint32_t dirBlock = Geometry().DirectoryBlockSize();
  const uint64_t budget = dataBytes + uint64_t(16) * dirBlock;
  std::vector<uint8_t>& buffer = directoryBlock_;
  buffer.resize(dirBlock);
  uint64_t checked = 0;
  uint64_t nextOffset = kDirectoryLeafOffset;
  for (const XfsExtent& extent : directory.extents) {
    if (extent.startOffset >= kDirectoryIndexEnd / blockSize) continue;
    const uint64_t first = extent.startOffset * blockSize;
    const uint64_t last = std::min(kDirectoryIndexEnd, first + uint64_t(extent.blockCount) * blockSize);
    for (uint64_t o = std::max(nextOffset, first / dirBlock * dirBlock); o < last; o += dirBlock) {
      if (StopRequested() || checked >= budget) return;
      nextOffset = o + dirBlock;
      checked += dirBlock;
      // Unreadable sectors are the source's line; the names do not depend
      // on these blocks.
      const uint64_t unreadableBefore = UnreadableSourceSectors();
      if (!directory.ReadFileRange(buffer.data(), o, dirBlock) || UnreadableSourceSectors() != unreadableBefore)
        continue;
      const std::string where =
          "Directory block at byte " + std::to_string(o) + " of folder inode " + std::to_string(directory.id);
      const char* const consequence = "its index is not used: the names are read from the folder's data blocks";
      if (!CheckDirectoryBlock(buffer, where, consequence) && !AllZero(buffer))
        Log(where + " is damaged: no directory index magic", consequence, kLogError);
    }
  }
}

ScanOutcome CXfsController::Walk(ScanMode mode) {
  // XFS has no search for lost entries of its own: the deep scan is the walk.
  if (mode != ScanMode::Turbo) return WalkVolume();
  BeginDeletedSearch();
  const ScanOutcome outcome = WalkVolume();
  EndDeletedSearch();
  return outcome;
}

ScanOutcome CXfsController::WalkVolume() {
  AltShortForm = 0;
  checksumFailures_ = 0;
  seenDirectories_.clear();
  typeFromEntry_.clear();
  metadata_.reset();
  if (!Mount()) {
    // Geometry that cannot address anything: said, and not a completed scan.
    Log("Critical structures not found", "the XFS superblock describes a geometry that cannot be addressed",
        kLogError);
    return ScanOutcome::Unusable();
  }
  CheckBackupSuperblock();
  if (CNodeStore* store = Store()) store->SetRootId(rootInode);
  prefetch_ = std::make_unique<XfsPrefetch>(*this, kPrefetchBudget);
  prefetch_->Advance(0);

  acceptRootNumber_ = false;
  if (!ReadInode(rootInode, true)) {
    // A root whose self-number is damaged still leads to everything below
    // it; any other fault ends the walk as before.
    acceptRootNumber_ = true;
    if (ReadInode(rootInode, true)) {
      Log("Root inode " + std::to_string(rootInode) + " names another inode number", "used as the root all the same",
          kLogError);
    } else {
      acceptRootNumber_ = false;
      Log("Root inode " + std::to_string(rootInode) + " cannot be read", "the folders below it are listed from the inode chunks, by number",
          kLogError);
    }
  }
  seenDirectories_.insert(rootInode);
  reached_.clear();
  reachedLate_.clear();
  reachedSorted_ = false;
  reached_.push_back(rootInode);
  WalkTree({rootInode});
  AddUnnamedInodes();
  if (checksumFailures_ > kMaxChecksumLines)
    Log(std::to_string(checksumFailures_ - kMaxChecksumLines) + " more directory blocks fail their CRC32C check",
        "not logged one by one; the names they hold are listed as read", kLogError);
  if (turbo_) AddDeletedEntries();
  reached_ = {};
  reachedLate_ = {};
  prefetch_.reset();
  seenDirectories_.clear();
  metadata_.reset();
  return ScanOutcome::Complete();
}

void CXfsController::WalkTree(std::vector<uint64_t> pending) {
  // Depth-first with an explicit stack: the last subdirectory found is
  // walked first, as a recursion would, but the depth costs no stack.
  std::vector<uint64_t> found;
  while (!pending.empty() && !StopRequested()) {
    const uint64_t directory = pending.back();
    pending.pop_back();
    found.clear();
    WalkDirectory(directory, found);
    pending.insert(pending.end(), found.begin(), found.end());
  }
}

bool CXfsController::Reached(uint64_t ino) const {
  // The inode chunks come in inode order: the search goes on from where the
  // last one ended, so the whole pass is one merge of two sorted lists.
  size_t& at = reachedCursor_;
  if (at > reached_.size() || (at > 0 && reached_[at - 1] >= ino))
    at = static_cast<size_t>(std::lower_bound(reached_.begin(), reached_.end(), ino) - reached_.begin());
  while (at < reached_.size() && reached_[at] < ino) ++at;
  if (at < reached_.size() && reached_[at] == ino) return true;
  return !reachedLate_.empty() && reachedLate_.count(ino) != 0;
}

void CXfsController::TakeInternalInodes(std::span<const uint8_t> sb) {
  internalInodes_.clear();
  // Real-time bitmap and summary, user and group quota, and on V5 project
  // quota. Zero or all ones: none.
  for (const size_t at : {size_t(64), size_t(72), size_t(160), size_t(168), size_t(232)})
    if (at + 8 <= sb.size() && (at != 232 || (be16(sb.data() + 100) & 0xF) == 5))
      internalInodes_.push_back(be64(sb.data() + at));
  // A superblock copy of a later group leaves them out (all ones); mkfs
  // always allocates the real-time bitmap and summary right after the root.
  const uint64_t root = sb.size() >= 64 ? be64(sb.data() + 56) : 0;
  if (sb.size() >= 80 && be64(sb.data() + 64) == ~uint64_t(0) && root != 0 && root < ~uint64_t(0) - 2) {
    internalInodes_.push_back(root + 1);
    internalInodes_.push_back(root + 2);
  }
}

uint64_t CXfsController::ParentOfDirectory(uint64_t ino) {
  std::unique_ptr<CXfsFileNode> directory = ReadInode(ino, false);
  if (!directory || directory->inodeType != kXfsDirectory) return 0;
  const XfsGeometry g = Geometry();
  if (directory->forkFormat == kXfsLocal) {
    // Entry count, count of 8-byte numbers, then the parent (4 or 8 bytes).
    const std::vector<uint8_t>& fork = directory->fork;
    if (fork.size() < 6) return 0;
    if (fork[1] == 0) return be32(fork.data() + 2);
    return fork.size() >= 10 ? be64(fork.data() + 2) : 0;
  }
  if (!directory->LoadExtents()) return 0;
  const uint32_t dirBlock = g.DirectoryBlockSize();
  std::vector<uint8_t> block(dirBlock);
  if (!directory->ReadFileRange(block.data(), 0, dirBlock)) return 0;
  const size_t header = g.DirectoryHeaderSize();
  if (XfsDataBlockKindOf(block, g) == XfsDataBlockKind::None || header + 32 > block.size() ||
      block[header + 24] != 2 || block[header + 25] != '.' || block[header + 26] != '.')
    return 0;
  return be64(block.data() + header + 16);
}

void CXfsController::AddUnnamedInodes() {
  if (StopRequested()) return;
  std::sort(reached_.begin(), reached_.end());
  reached_.erase(std::unique(reached_.begin(), reached_.end()), reached_.end());
  reachedSorted_ = true;
  reachedCursor_ = 0;
  for (const uint64_t ino : internalInodes_) reachedLate_.insert(ino);

  // Allocated inodes no entry named, in inode order.
  struct Unnamed {
    uint64_t ino;
    bool folder;
  };
  std::vector<Unnamed> unnamed;
  std::unordered_set<uint64_t> unnamedFolders;
  const unsigned inodeBits = unsigned(groupBlockLog) + inodesPerBlockLog;
  if (inodeBits >= 32) return;
  XfsInodeTreeWalk trees(*this, true);
  std::vector<XfsInodeChunk> chunks;
  uint32_t group = 0;
  bool capped = false;
  while (!capped && trees.NextLeaf(chunks, group)) {
    ProgressTick();
    for (const XfsInodeChunk& chunk : chunks) {
      if (uint64_t(chunk.firstInode) + kXfsInodesPerChunk > (uint64_t(1) << inodeBits)) continue;
      const uint64_t base = (uint64_t(group) << inodeBits) | chunk.firstInode;
      for (uint32_t i = 0; i < kXfsInodesPerChunk && !capped; ++i) {
        const uint64_t ino = base + i;
        if (!XfsChunkInodeInUse(chunk, i) || Reached(ino)) continue;
        if (StopRequested()) return;
        XfsInodeCore core;
        zr::ByteSpan bytes;
        uint64_t sector = 0;
        if (!ReadInodeCore(ino, core, bytes, sector)) continue;
        const bool folder = core.Type() == kXfsDirectory;
        unnamed.push_back({ino, folder});
        if (folder) unnamedFolders.insert(ino);
        if (unnamed.size() >= kMaxUnnamedInodes) {
          capped = true;
          Log("More than " + std::to_string(kMaxUnnamedInodes) + " inodes that no folder names",
              "the rest of them is not listed", kLogError);
        }
      }
    }
  }
  if (unnamed.empty()) return;

  auto addLost = [&](uint64_t ino) {
    std::vector<uint64_t> subdirectories;
    const std::string name = "inode " + std::to_string(ino);
    AddChild(kLostFoldersId, ino, name, 0, subdirectories);
    WalkTree(std::move(subdirectories));
  };
  // A lost folder whose parent is lost too is listed below it, under its
  // name; the others head their own trees. A folder left over after that
  // sits on a loop of lost folders and is listed by number as well.
  for (const Unnamed& entry : unnamed) {
    if (!entry.folder || StopRequested()) continue;
    const uint64_t parent = ParentOfDirectory(entry.ino);
    if (parent != entry.ino && unnamedFolders.count(parent)) continue;
    if (!seenDirectories_.count(entry.ino)) addLost(entry.ino);
  }
  for (const Unnamed& entry : unnamed) {
    if (StopRequested()) return;
    if (entry.folder ? seenDirectories_.count(entry.ino) != 0 : reachedLate_.count(entry.ino) != 0) continue;
    addLost(entry.ino);
  }
  Log(std::to_string(unnamed.size()) + " inodes that no folder names",
      "listed under \"Lost Folders\" by inode number, or below a lost folder by name", kLogInformation);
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
