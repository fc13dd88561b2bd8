#include "readers/ext/ext_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <istream>
#include <ostream>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "engine/copy_report.h"
#include "engine/crc32c.h"
#include "engine/progress.h"
#include "engine/reader_table.h"
#include "engine/stream_io.h"
#include "readers/ext/ext_file_node.h"
#include "readers/ext/ext_journal.h"
#include "readers/ext/ondisk/checksum.h"
#include "readers/ext/ondisk/superblock.h"

using zr::le16;
using zr::le32;

namespace {

constexpr uint32_t kRootInode = 2;
// Superblock fields naming inodes no folder names: the journal, the user,
// group and project quota files, the orphan file.
constexpr size_t kSuperblockInodeFields[] = {0xE0, 0x240, 0x244, 0x26C, 0x280};
// i_flags: the inode holds an extended attribute's value.
constexpr uint32_t kExtInodeFlagEaInode = 0x00200000;
// The id of "Lost Folders" on ext volumes (an inode number no entry names).
constexpr uint64_t kLostFolders = 6;
constexpr uint32_t kInodeCacheLines = 16;
constexpr uint32_t kInodeCacheLineBytes = 65536;
// A descriptor table beyond this (2 million groups of 32 bytes, 256 TiB of
// 4 KiB blocks) is damage.
constexpr uint64_t kMaxDescriptorTableBytes = uint64_t(64) << 20;
// Directory blocks read for one directory, and entries kept from it.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(1) << 31;
constexpr size_t kMaxEntriesPerDirectory = size_t(1) << 22;
// Bitmaps kept in memory before the cache starts again.
constexpr size_t kMaxCachedBitmaps = 1024;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// "checksum mismatch (stored 0x..., computed 0x...)"
std::string Mismatch(const ExtChecksum& c) {
  return "checksum mismatch (stored " + Hex(c.stored, c.digits) + ", computed " + Hex(c.computed, c.digits) + ")";
}

uint32_t InodeSeed(uint32_t volumeSeed, uint64_t inode, std::span<const uint8_t> bytes) {
  return ExtInodeChecksumSeed(volumeSeed, static_cast<uint32_t>(inode), bytes.size() >= 0x68 ? le32(bytes.data() + 0x64) : 0);
}

}  // namespace

CExtController::CExtController(uint32_t kind) : CPartition(kind) {}

CExtController::CExtController(CDiskController* owner_, uint64_t start, std::span<const uint8_t> sb)
    : CPartition(owner_, start, 512, 0) {
  VolumeKind = volume_kind::kExt;
  PlaceSuperblock(sb);
  TakeGeometry(sb);
  // The probe has checked the counts; the size may still be unusable, in
  // which case the volume is empty and dropped by the probe's fit test.
  uint64_t bytes = 0;
  if (!zr::MulOverflows(blocksCount, blockSize, bytes)) size = bytes / 512;
  clusterSize = blockSize;
  if (sb.size() >= 0x78) std::copy(sb.begin() + 0x68, sb.begin() + 0x78, volumeUuid);
}

CExtController::~CExtController() = default;

CPartition* CExtController::FindDuplicate(CPartition* head) {
  if (VolumeKind != volume_kind::kExt || std::all_of(std::begin(volumeUuid), std::end(volumeUuid), [](uint8_t b) { return b == 0; }))
    return nullptr;
  for (CPartition* p = head; p; p = p->Next) {
    auto* other = p != this && p->VolumeKind == volume_kind::kExt ? dynamic_cast<CExtController*>(p) : nullptr;
    if (!other || other->blocksCount != blocksCount || !std::equal(std::begin(volumeUuid), std::end(volumeUuid), other->volumeUuid))
      continue;
    // Strictly inside: the same volume found again at its own start is the
    // search's duplicate rule, not this one.
    const uint64_t sectorSize = other->Attached() ? other->SourceSectorSize() : 512;
    if (other->volumeStart < volumeStart && volumeStart - other->volumeStart < other->SizeInBytes() / std::max<uint64_t>(sectorSize, 1))
      return other;
  }
  return nullptr;
}

void CExtController::PlaceSuperblock(std::span<const uint8_t> sb) {
  ExtSuperblock parsed;
  uint64_t group = 0, offset = 1024;
  if (ParseExtSuperblock(sb, parsed) && ExtCopyGroup(parsed, group) && ExtSuperblockOffset(parsed, group, offset) &&
      offset % 512 == 0)
    superblockOffset = offset;
  else
    superblockOffset = 1024;
  superblockSector = volumeStart + superblockOffset / 512;
}

bool CExtController::TakeGeometry(std::span<const uint8_t> sb, std::string* why) {
  geometryOk_ = false;
  auto refuse = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  ExtSuperblock parsed;
  if (sb.size() < kExtSuperblockBytes || !ParseExtSuperblock(sb, parsed)) return refuse("no magic 0xef53 at 0x38");
  std::memcpy(superblockCopy.data(), sb.data(), std::min<size_t>(sb.size(), superblockCopy.size()));
  inodesCount = parsed.inodeCount;
  blocksCount = parsed.blockCount;
  blocksPerGroup = parsed.blocksPerGroup;
  inodesPerGroup = parsed.inodesPerGroup;
  blockSize = parsed.BlockSize();
  addressUnitSize = blockSize;
  inodeSize = static_cast<uint16_t>(std::min<uint32_t>(parsed.InodeSize(), 65535));
  firstDataBlock = parsed.firstDataBlock;
  firstInode = parsed.revision == 0 ? 11 : parsed.firstInode;
  incompat = parsed.incompat;
  roCompat = parsed.roCompat;
  descriptorSize = parsed.DescriptorSize();
  const std::string perBlock = std::to_string(uint64_t(blockSize) * 8);
  if (blockSize < 1024 || blockSize > 65536)
    return refuse("log block size " + std::to_string(parsed.logBlockSize) + " > 6");
  if (blocksPerGroup == 0 || blocksPerGroup > uint64_t(blockSize) * 8)
    return refuse("blocks per group " + std::to_string(blocksPerGroup) + " outside 1.." + perBlock +
                  " that one bitmap block counts");
  if (inodesPerGroup == 0 || inodesPerGroup > uint64_t(blockSize) * 8)
    return refuse("inodes per group " + std::to_string(inodesPerGroup) + " outside 1.." + perBlock +
                  " that one bitmap block counts");
  if (firstDataBlock >= blocksCount)
    return refuse("first data block " + std::to_string(firstDataBlock) + " >= block count " + std::to_string(blocksCount));
  if (!IsPowerOfTwo(inodeSize) || inodeSize < 128 || inodeSize > blockSize)
    return refuse("inode size " + std::to_string(inodeSize) + " is no power of two in 128.." + std::to_string(blockSize));
  if (descriptorSize > 1024 || !IsPowerOfTwo(descriptorSize))
    return refuse("group descriptor size " + std::to_string(descriptorSize) + " is no power of two up to 1024");
  // A group's inode table lies within the volume, which a group spans at most.
  if (uint64_t(inodesPerGroup) * inodeSize > std::min<uint64_t>(blocksCount, blocksPerGroup) * blockSize)
    return refuse("inodes per group " + std::to_string(inodesPerGroup) + " of " + std::to_string(inodeSize) +
                  " bytes > the " + std::to_string(std::min<uint64_t>(blocksCount, blocksPerGroup)) +
                  " blocks a group spans");
  // The groups the blocks make up; the inode count says the same on a sound
  // volume, and the smaller of the two is what both can address.
  const uint64_t byBlocks = (blocksCount - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
  const uint64_t byInodes = inodesCount / inodesPerGroup;
  const uint64_t groups = std::min(byBlocks, byInodes);
  if (groups == 0)
    return refuse("inode count " + std::to_string(inodesCount) + " < inodes per group " + std::to_string(inodesPerGroup));
  if (groups * descriptorSize > kMaxDescriptorTableBytes)
    return refuse("groups " + std::to_string(groups) + " > " + std::to_string(kMaxDescriptorTableBytes / descriptorSize) +
                  " that a descriptor table can hold");
  groupCount = static_cast<uint32_t>(groups);
  geometryOk_ = true;
  return true;
}

bool CExtController::LoadSuperblock() {
  std::vector<uint8_t> sb(1024);
  // The primary superblock; when it is gone and the volume was found
  // through a backup copy, the copy and the descriptor table after it.
  bool fromCopy = false;
  std::string why = "cannot be read";
  if (!ReadFully(sb.data(), 1024, 1024) || !TakeGeometry(sb, &why)) {
    if (superblockOffset == 1024 || !ReadFully(sb.data(), 1024, superblockOffset) || !TakeGeometry(sb)) {
      LogDamage(Damage::Geometry, "Superblock unusable", "ext superblock at byte 1024: " + why);
      return false;
    }
    fromCopy = true;
    Log("Primary superblock damaged",
        "ext: the geometry and group descriptors are read from the backup at byte " + std::to_string(superblockOffset),
        kLogInformation);
  }
  // The descriptor table follows the superblock's block; with meta_bg the
  // table's blocks from first_meta_bg on sit at the start of each meta group.
  const uint64_t tableStart = fromCopy ? superblockOffset / blockSize + 1 : uint64_t(firstDataBlock) + 1;
  const uint32_t perBlock = blockSize / descriptorSize;
  const uint64_t tableBlocks = (uint64_t(groupCount) + perBlock - 1) / perBlock;
  const bool metaGroups = (incompat & kExtIncompatMetaGroup) != 0;
  const uint32_t firstMeta = le32(superblockCopy.data() + 0x104);
  descriptorTable.assign(tableBlocks * blockSize, 0);
  bool complete = true;
  for (uint64_t i = 0; i < tableBlocks; ++i) {
    uint64_t block = tableStart + i;
    if (metaGroups && i >= firstMeta) {
      const uint64_t group = i * perBlock;
      block = firstDataBlock + group * blocksPerGroup +
              (ExtGroupHasSuperblock(group, roCompat & kExtRoCompatSparseSuper) ? 1 : 0);
    }
    if (!ReadBlocks(descriptorTable.data() + i * blockSize, 1, block)) complete = false;
    if (StopRequested()) return false;
  }
  // The checksums of metadata_csum volumes: the superblock's own over its
  // first 1,020 bytes, the others from the volume's seed.
  metadataChecksums_ = VolumeKind == volume_kind::kExt && (roCompat & kExtRoCompatMetadataChecksum) != 0;
  checksumSeed_ = metadataChecksums_ ? ExtVolumeChecksumSeed(superblockCopy) : 0;
  checksummedInodes_.clear();
  if (metadataChecksums_ && !fromCopy) {
    const ExtChecksum c{le32(sb.data() + 0x3FC), zr::Crc32cUpdate(0xFFFFFFFFu, sb.data(), 0x3FC)};
    if (!c.Matches())
      LogDamage(Damage::Geometry, "Superblock at byte 1024: " + Mismatch(c),
                "ext4 metadata checksum; its fields are used as read");
  }
  if (!complete)
    LogDamage(Damage::Descriptor, "Group descriptors partly unreadable",
              "ext group descriptor table: groups without a descriptor list nothing");
  inodeCache_.clear();
  blockBitmaps_.clear();
  inodeBitmaps_.clear();
  CheckDescriptors();
  return true;
}

void CExtController::CheckDescriptors() {
  // Where a group's metadata may lie: past the first superblock's block, and
  // for the inode table with room for the whole table before the end.
  const uint64_t tableBlocks = (uint64_t(inodesPerGroup) * inodeSize + blockSize - 1) / blockSize;
  const uint64_t first = uint64_t(firstDataBlock) + 1;
  const bool checksums = (roCompat & (kExtRoCompatGroupChecksum | kExtRoCompatMetadataChecksum)) != 0;
  // One line per descriptor: its first field outside, and what follows.
  for (uint64_t g = 0; g < groupCount && !StopRequested(); ++g) {
    ExtGroupDescriptor d;
    if (!Descriptor(g, d)) continue;
    ExtChecksum sum;
    if (DescriptorSum(g, sum) && !sum.Matches())
      LogDamage(Damage::Descriptor, "Group descriptor " + std::to_string(g) + ": " + Mismatch(sum),
                std::string(metadataChecksums_ ? "ext4 metadata checksum" : "ext group checksum") + "; the descriptor is used as read");
    std::string line, consequence;
    auto outside = [&](const char* what, uint64_t block, uint64_t last, const char* lost) {
      if (line.empty())
        line = "Group " + std::to_string(g) + " descriptor: " + what + " at block " + std::to_string(block) +
               " lies outside the volume (blocks " + std::to_string(first) + ".." + std::to_string(last) + ")";
      consequence += (consequence.empty() ? "" : "; ") + std::string(lost);
    };
    if (blocksCount < tableBlocks || d.inodeTable < first || d.inodeTable > blocksCount - tableBlocks)
      outside("inode table", d.inodeTable, blocksCount >= tableBlocks ? blocksCount - tableBlocks : 0,
              "the group's inodes cannot be read: the entries naming them are listed without data");
    // An uninitialised bitmap is never read: its field may hold anything.
    if (!(checksums && (d.flags & kExtGroupInodesUninit)) && (d.inodeBitmap < first || d.inodeBitmap >= blocksCount))
      outside("inode bitmap", d.inodeBitmap, blocksCount - 1, "every inode of the group is taken as in use");
    if (!(checksums && (d.flags & kExtGroupBlocksUninit)) && (d.blockBitmap < first || d.blockBitmap >= blocksCount))
      outside("block bitmap", d.blockBitmap, blocksCount - 1,
              "every block of the group is taken as in use: its deleted files count as overwritten");
    if (!line.empty()) LogDamage(Damage::Descriptor, line, consequence);
  }
}

bool CExtController::DescriptorSum(uint64_t g, ExtChecksum& sum) const {
  if (g >= groupCount || (g + 1) * descriptorSize > descriptorTable.size()) return false;
  const auto raw = std::span(descriptorTable).subspan(g * descriptorSize, descriptorSize);
  if (metadataChecksums_) return ExtGroupDescriptorChecksum(raw, checksumSeed_, static_cast<uint32_t>(g), sum);
  // Descriptors of volumes with group checksums but no metadata_csum carry a CRC-16.
  if (VolumeKind == volume_kind::kExt && (roCompat & kExtRoCompatGroupChecksum))
    return ExtGroupDescriptorCrc16(raw, std::span(superblockCopy).subspan(0x68, 16), static_cast<uint32_t>(g), sum);
  return false;
}

void CExtController::LogDamage(Damage kind, const std::string& what, const std::string& description) {
  walkDamaged_ = true;
  if (inWalk_ && ++damageLines_[static_cast<size_t>(kind)] > kMaxLinesPerKind) return;
  Log(what, description, kLogError);
}

bool CExtController::Descriptor(uint64_t group, ExtGroupDescriptor& out) const {
  if (group >= groupCount) return false;
  return ParseExtGroupDescriptor(descriptorTable, descriptorSize, group, out);
}

bool CExtController::InodeByteOffset(uint64_t inode, uint64_t& byte) const {
  if (!geometryOk_ || inode == 0 || inode > inodesCount) return false;
  const uint64_t group = (inode - 1) / inodesPerGroup;
  const uint64_t index = (inode - 1) % inodesPerGroup;
  ExtGroupDescriptor d;
  if (!Descriptor(group, d) || d.inodeTable == 0) return false;
  const uint64_t tableBlock = d.inodeTable + index * inodeSize / blockSize;
  if (d.inodeTable >= blocksCount || tableBlock >= blocksCount) return false;
  byte = d.inodeTable * blockSize + index * inodeSize;
  return true;
}

bool CExtController::ReadInodeBytes(uint64_t inode, std::vector<uint8_t>& out) {
  uint64_t byte = 0;
  if (!InodeByteOffset(inode, byte)) return false;
  const uint64_t lineOffset = byte / kInodeCacheLineBytes * kInodeCacheLineBytes;
  // inodeSize divides the line size, so an inode never crosses a line.
  if (inodeCache_.size() != kInodeCacheLines) inodeCache_.assign(kInodeCacheLines, {});
  CacheLine* line = nullptr;
  for (CacheLine& candidate : inodeCache_)
    if (candidate.offset == lineOffset) line = &candidate;
  if (!line) {
    line = &inodeCache_[nextLine_++ % kInodeCacheLines];
    line->bytes.resize(kInodeCacheLineBytes);
    line->offset = lineOffset;
    const uint64_t lost = UnreadableSectorsOnThisThread();
    {
      // Read ahead for the inodes around: what it loses is charged to the
      // copy whose inode lies there, when that inode is read on its own.
      CopyReportScope readAhead(nullptr);
      line->ok = ReadBytes(line->bytes.data(), kInodeCacheLineBytes, lineOffset) == 0 &&
                 UnreadableSectorsOnThisThread() == lost;
    }
    if (StopRequested()) line->offset = ~uint64_t(0);
  }
  // An inode is read whole or not at all: zeros in its place would list, or
  // save, an empty or zero-filled file that looks clean.
  if (!line->ok) {
    // One unreadable sector loses only the inodes it holds.
    out.resize(inodeSize);
    return ReadFully(out.data(), inodeSize, byte);
  }
  const uint8_t* at = line->bytes.data() + (byte - lineOffset);
  out.assign(at, at + inodeSize);
  return true;
}

bool CExtController::ReadBlocks(uint8_t* buffer, uint32_t count, uint64_t firstBlock) {
  if (addressUnitSize == 0 || firstBlock >= blocksCount || count > blocksCount - firstBlock) return false;
  const uint64_t byte = firstBlock * addressUnitSize;
  const uint64_t length = uint64_t(count) * addressUnitSize;
  if (length > UINT32_MAX || byte + length > SizeInBytes()) return false;
  return ReadFully(buffer, static_cast<uint32_t>(length), byte);
}

bool CExtController::ReadFully(uint8_t* buffer, uint32_t length, uint64_t byte) {
  // The source zero-fills the sectors it cannot read and counts them for
  // the thread that read: a read that met one did not read what it was
  // asked for. (During a copy the source charges them to its report.)
  const uint64_t before = UnreadableSectorsOnThisThread();
  return ReadBytes(buffer, length, byte) == 0 && UnreadableSectorsOnThisThread() == before;
}

uint64_t CExtController::AttributeBlockBytes() const {
  if (!(roCompat & kExtRoCompatBigalloc)) return blockSize;
  // s_log_cluster_size counts from 1 KiB, as the block size's does.
  const uint32_t log = zr::le32(superblockCopy.data() + 0x1C);
  return log <= 20 ? uint64_t(1024) << log : blockSize;
}

std::unique_ptr<CExtFileNode> CExtController::ReadInode(uint64_t inode) {
  std::vector<uint8_t>& bytes = inodeScratch_;
  if (!ReadInodeBytes(inode, bytes)) return nullptr;
  auto node = std::make_unique<CExtFileNode>(this);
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

uint64_t CExtController::GroupDataStart(uint64_t group) const {
  ExtGroupDescriptor d;
  if (!Descriptor(group, d) || blockSize == 0) return 0;
  return d.inodeTable + (uint64_t(inodesPerGroup) * inodeSize + blockSize - 1) / blockSize;
}

const uint8_t* CExtController::BitmapOf(uint64_t group, bool inodes) {
  auto& cache = inodes ? inodeBitmaps_ : blockBitmaps_;
  auto found = cache.find(group);
  if (found != cache.end()) return found->second.empty() ? nullptr : found->second.data();
  if (cache.size() >= kMaxCachedBitmaps) cache.clear();
  std::vector<uint8_t>& bitmap = cache[group];
  ExtGroupDescriptor d;
  if (!Descriptor(group, d)) return nullptr;
  // With group checksums an uninitialised group's bitmap block is not
  // written: nothing in it is in use (its own metadata aside).
  const bool checksums = (roCompat & (kExtRoCompatGroupChecksum | kExtRoCompatMetadataChecksum)) != 0;
  const uint16_t uninit = inodes ? kExtGroupInodesUninit : kExtGroupBlocksUninit;
  bitmap.assign(blockSize, 0);
  if (checksums && (d.flags & uninit)) return bitmap.data();
  if (!ReadBlocks(bitmap.data(), 1, inodes ? d.inodeBitmap : d.blockBitmap)) {
    bitmap.clear();
    return nullptr;
  }
  return bitmap.data();
}

bool CExtController::IsBlockUsed(uint64_t block) {
  // Without a bitmap a block counts as in use: nothing is promised intact.
  if (!geometryOk_ || block < firstDataBlock || block >= blocksCount) return true;
  const uint64_t group = (block - firstDataBlock) / blocksPerGroup;
  const uint64_t bit = (block - firstDataBlock) % blocksPerGroup;
  const uint8_t* bitmap = BitmapOf(group, false);
  if (!bitmap || bit / 8 >= blockSize) return true;
  return (bitmap[bit / 8] >> (bit % 8)) & 1;
}

bool CExtController::IsInodeUsed(uint64_t inode) {
  if (!geometryOk_ || inode == 0 || inode > inodesCount) return false;
  const uint64_t group = (inode - 1) / inodesPerGroup;
  const uint64_t bit = (inode - 1) % inodesPerGroup;
  const uint8_t* bitmap = BitmapOf(group, true);
  // An unreadable inode bitmap: the entry is taken as it stands.
  if (!bitmap || bit / 8 >= blockSize) return true;
  return (bitmap[bit / 8] >> (bit % 8)) & 1;
}

int CExtController::IsUnitUsed(uint32_t low, uint32_t high, int selector) {
  const uint64_t unit = uint64_t(high) << 32 | low;
  return selector == 0 ? IsBlockUsed(unit) : IsInodeUsed(unit);
}

uint32_t CExtController::GetUnitCount() { return static_cast<uint32_t>(std::min<uint64_t>(blocksCount, UINT32_MAX)); }
uint32_t CExtController::GetUnitBitmapBytes() { return static_cast<uint32_t>(std::min<uint64_t>((blocksCount + 7) / 8, UINT32_MAX)); }

void CExtController::WalkAll(std::vector<Pending> pending) {
  WalkTree(std::move(pending));
  // The folders found since are owners of blocks too.
  std::sort(ownedRanges_.begin(), ownedRanges_.end(),
            [](const OwnedRange& a, const OwnedRange& b) { return a.first < b.first; });
  ownedSorted_ = true;
}

uint64_t CExtController::FindOwnerDirectory(uint64_t block) const {
  auto after = std::upper_bound(ownedRanges_.begin(), ownedRanges_.end(), block,
                                [](uint64_t b, const OwnedRange& r) { return b < r.first; });
  if (after == ownedRanges_.begin()) return 0;
  const OwnedRange& r = *(after - 1);
  return block - r.first < r.count ? r.directory : 0;
}

bool CExtController::DecodeInode(std::span<const uint8_t> bytes, ExtInode& out) const {
  return ParseExtInode(bytes, out);
}

void CExtController::ParseDirectoryBlock(std::span<const uint8_t> block, bool skipFirstSlack,
                                         std::vector<ExtDirectoryEntry>& out, ExtDirectoryBreak* broken) const {
  ParseExtDirectoryBlock(block, inodesCount, skipFirstSlack, out, broken);
}

void CExtController::CollectBlockEntries(std::span<const uint8_t> block, bool skipFirstSlack, bool firstBlock,
                                         std::vector<FoundEntry>& out, uint64_t directory, uint64_t logical,
                                         uint64_t physical) {
  static thread_local std::vector<ExtDirectoryEntry> parsed;
  parsed.clear();
  ExtDirectoryBreak broken;
  ParseDirectoryBlock(block, skipFirstSlack, parsed, &broken);
  if (broken.broken && directory != 0)
    LogDamage(Damage::FolderBlock,
              "Folder inode " + std::to_string(directory) + " block " + std::to_string(logical) + " (volume block " +
                  std::to_string(physical) + "): the record at byte " + std::to_string(broken.offset) +
                  " has length " + std::to_string(broken.recordLength),
              "a record's length is a multiple of 4 that holds its header and its name of " +
                  std::to_string(broken.nameLength) + " bytes and ends within the " + std::to_string(broken.blockBytes) +
                  "-byte block; the rest of the block is searched for entries, taken as live where their inodes are");
  if (broken.beyondInodes != 0 && directory != 0)
    LogDamage(Damage::FolderBlock,
              "Folder inode " + std::to_string(directory) + " block " + std::to_string(logical) + " (volume block " +
                  std::to_string(physical) + "): the record at byte " + std::to_string(broken.beyondOffset) +
                  " names inode " + std::to_string(broken.beyondInode),
              "beyond the " + std::to_string(inodesCount) + " inodes of the volume; " +
                  std::to_string(broken.beyondInodes) + " such record(s) in the block are not listed");
  // Only the first two records of a folder's first block are its links to
  // itself and its parent; a "." or ".." anywhere else is an entry.
  size_t onChain = 0;
  for (const ExtDirectoryEntry& e : parsed) {
    if (out.size() >= kMaxEntriesPerDirectory) return;
    const std::string_view name = e.Name(block);
    const size_t position = e.deleted ? SIZE_MAX : onChain++;
    if (firstBlock && ((position == 0 && name == ".") || (position == 1 && name == ".."))) continue;
    out.push_back({e.inode, e.deleted, std::string(name), e.afterBreak});
  }
}

void CExtController::AddEntries(uint64_t directory, bool directoryDeleted, std::vector<FoundEntry>& entries,
                                std::vector<Pending>& subdirectories) {
  if (!Store() || entries.empty()) return;
  // In inode order, so that neighbouring inodes come from one cached read;
  // the chain's entries before the deleted ones, so that a live directory is
  // listed where it lives rather than under a stale name.
  std::stable_sort(entries.begin(), entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
    return a.deleted != b.deleted ? !a.deleted : a.inode < b.inode;
  });
  ProgressTotal += entries.size();
  std::vector<uint8_t>& bytes = inodeScratch_;
  for (const FoundEntry& entry : entries) {
    if (StopRequested()) return;
    ++ProgressDone;
    // Reserved inodes (the root, the journal, ...) are never named by an
    // entry of a sound directory: an entry naming one is damage, and one
    // naming the root would make a cycle.
    if (entry.inode < std::clamp<uint32_t>(firstInode, 3, 11) || entry.inode == kRootInode) continue;
    ExtInode inode;
    const bool readable = ReadInodeBytes(entry.inode, bytes) && DecodeInode(bytes, inode);
    const bool inodeUsed = IsInodeUsed(entry.inode);
    bool deleted = entry.deleted || directoryDeleted;
    // Past a break in the chain an entry in use by its inode was most likely
    // on the chain: taken as live, its folder is walked.
    if (deleted && entry.afterBreak && !directoryDeleted && readable && inodeUsed && inode.HasKnownType() &&
        inode.linksCount != 0 && inode.deletionTime == 0)
      deleted = false;
    if (!deleted && !readable) {
      LogDamage(Damage::Inode,
                "Inode " + std::to_string(entry.inode) + " (\"" + entry.name + "\" in folder " +
                    std::to_string(directory) + ") cannot be read",
                InodeProblem(entry.inode) + "; the entry is listed, its data cannot be saved");
    } else if (!deleted && !inode.HasKnownType()) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04x", inode.mode);
      LogDamage(Damage::Entry,
                "Folder inode " + std::to_string(directory) + ": entry \"" + entry.name + "\" names inode " +
                    std::to_string(entry.inode) + ", whose mode 0x" + mode + " is no file type",
                "the entry is listed, its data cannot be saved");
    }
    const bool allocated = inodeUsed && readable && inode.linksCount != 0 && inode.deletionTime == 0;
    bool sizeTrusted = true;
    if (deleted) {
      // A deleted name of an inode that lives on under the same name in the
      // same folder (index splits leave such copies behind) is no deleted
      // file; nor, outside the walk, is a name of an inode the walk reached.
      if (allocated && (NamedLiveHere(entries, entry) || (directoryDeleted && reachedLive_.count(entry.inode))))
        continue;
      if (useHistory_) {
        std::string key = std::to_string(directory) + '/' + std::to_string(entry.inode) + '/' + entry.name;
        if (!listedDeleted_.insert(std::move(key)).second) continue;
        if (!allocated && AddHistoricEntry(directory, entry, subdirectories)) continue;
      }
      // Otherwise the size is the inode's as it stands: the deleted file's
      // only when the inode still maps data and no live file took it over.
      sizeTrusted = !allocated && readable && (VolumeKind != volume_kind::kExt || ExtInodeMapsData(bytes, inode));
      // A deleted entry is believed only when its inode still looks like a
      // file: a known type, times, a size the volume can hold.
      if (!readable || !inode.HasKnownType() || (inode.changeTime == 0 && inode.modificationTime == 0) ||
          inode.size > SizeInBytes())
        continue;
      // A stale name of a directory that still exists (left behind by a
      // rename) is not a second copy of it.
      if (inode.IsDirectory() && inodeUsed && inode.linksCount != 0 && inode.deletionTime == 0) continue;
    }
    const bool plausible = readable && inode.HasKnownType();
    const bool folder = plausible && inode.IsDirectory();
    if (deletedOnly_ && !deleted && !folder) continue;
    if (folder && seenDirectories_.count(entry.inode)) continue;
    NodeRecord record;
    record.id = entry.inode;
    record.parentId = directory;
    record.flags = static_cast<uint16_t>((folder ? NodeFlags::kFolder : 0) | (deleted ? 0 : NodeFlags::kLive));
    if (plausible && inode.Type() == kExtModeSymlink) record.flags |= NodeFlags::kSymlink;
    if (!sizeTrusted && !folder) record.flags |= NodeFlags::kSizeEstimated;
    if (useHistory_ && !deleted) reachedLive_.insert(entry.inode);
    NodeTimes times;
    if (plausible) {
      record.size = folder ? 0 : inode.size;
      times = ExtInodeTimes(inode);
      record.creationTime = RecordSeconds(times.creation.seconds);
      record.modificationTime = RecordSeconds(times.modification.seconds);
      uint64_t byte = 0;
      if (InodeByteOffset(entry.inode, byte)) record.dataStartSector = SourceSectorOf(byte);
    }
    Classify(record);
    // Widened byte for byte: no decoding of the on-disk bytes.
    wideName_.resize(entry.name.size());
    for (size_t i = 0; i < entry.name.size(); ++i) wideName_[i] = static_cast<unsigned char>(entry.name[i]);
    record.nameOffset = Store()->namesSize;
    record.nameLength = static_cast<uint16_t>(wideName_.size());
    Store()->AddEntry(record, wideName_, &times);
    reached_.push_back(entry.inode);
    if (!deleted) liveReached_.push_back(entry.inode);
    if (!deleted && metadataChecksums_) CheckInodeChecksums(entry.inode, bytes);
    if (folder && !deleted) ++liveFolders_;
    if (folder) {
      seenDirectories_.insert(entry.inode);
      subdirectories.push_back({entry.inode, deleted});
    }
  }
}

std::string CExtController::InodeProblem(uint64_t inode) const {
  uint64_t byte = 0;
  if (InodeByteOffset(inode, byte)) return "the inode table cannot be read at byte " + std::to_string(byte);
  if (inode == 0 || inode > inodesCount || inodesPerGroup == 0)
    return "the number is beyond the " + std::to_string(inodesCount) + " inodes of the volume";
  const uint64_t group = (inode - 1) / inodesPerGroup;
  ExtGroupDescriptor d;
  if (!Descriptor(group, d)) return "group " + std::to_string(group) + " has no descriptor";
  return "the inode table of group " + std::to_string(group) + " at block " + std::to_string(d.inodeTable) +
         " lies outside the volume";
}

void CExtController::WalkDirectory(const Pending& directory, std::vector<Pending>& subdirectories) {
  if (StopRequested()) return;
  std::unique_ptr<CExtFileNode> node = ReadInode(directory.inode);
  if (node && directory.deleted && useHistory_) TakeHistoricInode(*node);
  // A deleted folder's inode may be anything by now: no damage of the volume.
  if (directory.deleted && (!node || !node->inode.IsDirectory())) return;
  if (!node) {
    LogDamage(Damage::Folder, "Folder inode " + std::to_string(directory.inode) + " cannot be read",
              InodeProblem(directory.inode) + "; what it holds is listed from the inode tables");
    return;
  }
  if (!node->inode.IsDirectory()) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04x", node->inode.mode);
    LogDamage(Damage::Folder,
              "Folder inode " + std::to_string(directory.inode) + ": mode 0x" + mode + " is not a folder's",
              "what it held is listed from the inode tables");
    return;
  }
  ProgressTick();
  if (!directory.deleted && metadataChecksums_) CheckInodeChecksums(directory.inode, node->inodeBytes);
  std::vector<FoundEntry> entries;
  if (node->HasInlineData()) {
    // The first four bytes name the parent; entries follow, and continue in
    // the "system.data" attribute.
    const std::vector<uint8_t> data = node->InlineData();
    if (data.size() > kExtBlockFieldBytes) {
      CollectBlockEntries(std::span(data).subspan(4, kExtBlockFieldBytes - 4), false, false, entries, directory.inode);
      CollectBlockEntries(std::span(data).subspan(kExtBlockFieldBytes), false, false, entries, directory.inode);
    } else if (data.size() == kExtBlockFieldBytes) {
      CollectBlockEntries(std::span(data).subspan(4), false, false, entries, directory.inode);
    }
  } else {
    // A folder in use holds at least the block with its "." and "..": a
    // size of 0 lost every block number behind it (the map is read up to
    // the size), and the walk would list nothing without a word.
    if (node->inode.size == 0 && !directory.deleted) {
      LogDamage(Damage::FolderBlock, "Folder inode " + std::to_string(directory.inode) + ": size 0",
                "a folder holds at least one block of entries; what it held is listed from the inode tables");
      return;
    }
    // A map that cannot be read says why itself.
    if (!node->BuildMappings()) {
      walkDamaged_ = true;
      return;
    }
    for (const ExtMapping& m : node->mappings) {
      if (!m.unwritten) ownedRanges_.push_back({m.physical, m.count, directory.inode});
      ownedSorted_ = false;
    }
    const bool hashed = (node->inode.flags & kExtInodeFlagIndex) != 0;
    // A directory's last unit may be only partly in use (a UFS directory of
    // 512 bytes in a 2 KiB fragment): what lies past its size is not read.
    const uint64_t bytesUsed = std::min<uint64_t>(node->inode.size, kMaxDirectoryBytes);
    const uint64_t end = (bytesUsed + addressUnitSize - 1) / addressUnitSize;
    std::vector<uint8_t>& block = blockScratch_;
    block.resize(addressUnitSize);
    uint64_t failed = 0, mapped = 0;
    for (const ExtMapping& m : node->mappings)
      if (m.logical < end) mapped += std::min(m.count, end - m.logical);
    // A folder has no holes: a block its size counts that maps nowhere is a
    // lost block number (a zeroed pointer, a damaged extent).
    if (mapped < end && !node->mapDamageSaid)
      LogDamage(Damage::FolderBlock,
                "Folder inode " + std::to_string(directory.inode) + ": " + std::to_string(end - mapped) + " of its " +
                    std::to_string(end) + " blocks map nowhere",
                "its size is " + std::to_string(node->inode.size) +
                    " bytes; the entries of the mapped blocks are listed, the others from the inode tables");
    for (const ExtMapping& m : node->mappings) {
      if (m.unwritten) continue;
      for (uint64_t i = 0; i < m.count && m.logical + i < end; ++i) {
        if (StopRequested() || entries.size() >= kMaxEntriesPerDirectory) break;
        ++ProgressDone;
        if (!ReadBlocks(block.data(), 1, m.physical + i)) {
          ++failed;
          continue;
        }
        const bool index = hashed && m.logical + i != 0 && IsExtIndexNodeBlock(block);
        if (!directory.deleted && metadataChecksums_)
          CheckFolderBlockChecksum(directory.inode, node->inodeBytes, block, index || (hashed && m.logical + i == 0),
                                   m.logical + i, m.physical + i);
        if (index) continue;
        const uint64_t inUse = std::min<uint64_t>(addressUnitSize, bytesUsed - (m.logical + i) * addressUnitSize);
        CollectBlockEntries(std::span(block).first(inUse), hashed && m.logical + i == 0, m.logical + i == 0, entries,
                            directory.inode, m.logical + i, m.physical + i);
      }
    }
    if (failed)
      LogDamage(Damage::FolderBlock,
                "Directory " + std::to_string(directory.inode) + ": " + std::to_string(failed) + " block(s) unreadable",
                "ext directory blocks; the entries of the other blocks are listed, the others from the inode tables");
  }
  AddEntries(directory.inode, directory.deleted, entries, subdirectories);
}

void CExtController::CheckInodeChecksums(uint64_t inode, std::span<const uint8_t> bytes) {
  if (inode == 0 || inode > inodesCount) return;
  const size_t word = static_cast<size_t>(inode >> 6);
  if (word >= checksummedInodes_.size()) checksummedInodes_.resize(word + 1);
  const uint64_t bit = uint64_t(1) << (inode & 63);
  if (checksummedInodes_[word] & bit) return;
  checksummedInodes_[word] |= bit;
  // An inode of zeros holds no checksum (an inode table never written).
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) return;
  ExtChecksum sum;
  if (ExtInodeChecksum(bytes, checksumSeed_, static_cast<uint32_t>(inode), sum) && !sum.Matches())
    LogDamage(Damage::Inode, "Inode " + std::to_string(inode) + ": " + Mismatch(sum),
              "ext4 metadata checksum; the inode is used as read");
  // The blocks of its extent tree below the root in the inode; what cannot
  // be read or parsed here is said when the file's data is read.
  ExtInode fields;
  if (bytes.size() < kExtBlockField + kExtBlockFieldBytes || !DecodeInode(bytes, fields) ||
      !(fields.flags & kExtInodeFlagExtents) || (fields.flags & kExtInodeFlagInlineData))
    return;
  ExtExtentNode node;
  if (!ParseExtExtentNode(bytes.subspan(kExtBlockField, kExtBlockFieldBytes), node) || node.depth == 0) return;
  const uint32_t seed = InodeSeed(checksumSeed_, inode, bytes);
  std::vector<std::pair<uint64_t, uint16_t>> pending;
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
    pending.emplace_back(it->second, static_cast<uint16_t>(node.depth - 1));
  std::unordered_set<uint64_t> visited;
  std::vector<uint8_t> block(blockSize);
  constexpr size_t kMaxCheckedTreeBlocks = size_t(1) << 18;
  while (!pending.empty() && !StopRequested()) {
    const auto [number, depth] = pending.back();
    pending.pop_back();
    if (number == 0 || visited.size() >= kMaxCheckedTreeBlocks || !visited.insert(number).second ||
        !ReadBlocks(block.data(), 1, number))
      continue;
    if (ExtExtentBlockChecksum(block, seed, sum) && !sum.Matches())
      LogDamage(Damage::Map, "Extent block " + std::to_string(number) + " of inode " + std::to_string(inode) + ": " +
                                 Mismatch(sum),
                "ext4 metadata checksum; the block is used as read");
    if (depth == 0 || !ParseExtExtentNode(block, node) || node.depth != depth) continue;
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
      pending.emplace_back(it->second, static_cast<uint16_t>(depth - 1));
  }
}

void CExtController::CheckFolderBlockChecksum(uint64_t directory, std::span<const uint8_t> inodeBytes,
                                              std::span<const uint8_t> block, bool index, uint64_t logical,
                                              uint64_t physical) {
  const uint32_t seed = InodeSeed(checksumSeed_, directory, inodeBytes);
  ExtChecksum sum;
  // A hashed folder's first block is its index root, unless the index was
  // dropped (then it is a leaf like the others).
  const bool checked = (index && ExtFolderIndexChecksum(block, logical == 0, seed, sum)) ||
                       ExtFolderLeafChecksum(block, seed, sum);
  if (checked && !sum.Matches())
    LogDamage(Damage::FolderBlock,
              "Folder inode " + std::to_string(directory) + " block " + std::to_string(logical) + " (volume block " +
                  std::to_string(physical) + "): " + Mismatch(sum),
              "ext4 metadata checksum; its entries are listed as read");
}

void CExtController::WalkTree(std::vector<Pending> pending) {
  // Depth-first with an explicit stack: the depth of the tree costs no
  // stack, and each directory is walked once however often it is named.
  std::vector<Pending> found;
  while (!pending.empty() && !StopRequested()) {
    const Pending directory = pending.back();
    pending.pop_back();
    found.clear();
    WalkDirectory(directory, found);
    // Reversed, so the first subdirectory found is walked first.
    pending.insert(pending.end(), found.rbegin(), found.rend());
  }
}

ScanOutcome CExtController::Scan(bool deletedOnly) {
  deletedOnly_ = deletedOnly;
  seenDirectories_.clear();
  ownedRanges_.clear();
  reachedLive_.clear();
  listedDeleted_.clear();
  reached_.clear();
  liveReached_.clear();
  liveFolders_ = 1;
  const uint64_t unreadableBefore = UnreadableSourceSectors();
  const bool usable = LoadSuperblock();
  if (usable) {
    // The journal before the walk, so that deleted entries find their maps.
    if (useHistory_) History();
    seenDirectories_.insert(kRootInode);
    WalkTree({{kRootInode, false}});
    // Sectors that could not be read lose what they held, said or not.
    if (UnreadableSourceSectors() != unreadableBefore) walkDamaged_ = true;
    if (walkDamaged_) ListUnreachedInodes();
    else if (liveFolders_ < FoldersInUse()) ListUnreachedInodes(Hint::Folders);
    else if (!deletedOnly_ && LiveInodesReached() < InodesInUse()) ListUnreachedInodes(Hint::Inodes);
    std::sort(ownedRanges_.begin(), ownedRanges_.end(),
              [](const OwnedRange& a, const OwnedRange& b) { return a.first < b.first; });
    ownedSorted_ = true;
    if (useHistory_) AddJournalNames();
  }
  deletedOnly_ = false;
  inodeCache_.clear();
  reached_ = {};
  liveReached_ = {};
  if (!usable) return ScanOutcome::Unusable();
  return StopRequested() ? ScanOutcome::Stopped() : ScanOutcome::Complete();
}

ScanOutcome CExtController::Walk(ScanMode mode) {
  damageLines_ = {};
  walkDamaged_ = false;
  inWalk_ = true;
  ScanOutcome outcome = ScanOutcome::Unusable();
  switch (mode) {
    case ScanMode::Deep:
      // The live tree, with the deleted entries the journal gives back
      // their maps; the whole-volume search for folder blocks is the Turbo
      // Scan's.
      useHistory_ = true;
      outcome = Scan(false);
      useHistory_ = false;
      break;
    case ScanMode::Turbo: outcome = TurboSearch(); break;
    case ScanMode::Normal: outcome = Scan(false); break;
  }
  inWalk_ = false;
  static constexpr const char* kKinds[] = {"superblock fields", "group descriptors", "inodes",         "folders",
                                           "folder blocks",     "folder entries",    "file maps"};
  static_assert(std::size(kKinds) == size_t(Damage::kinds));
  for (size_t kind = 0; kind < damageLines_.size(); ++kind)
    if (damageLines_[kind] > kMaxLinesPerKind)
      Log(std::to_string(damageLines_[kind] - kMaxLinesPerKind) + " more damaged " + kKinds[kind],
          "not shown one by one: the first " + std::to_string(kMaxLinesPerKind) + " are above", kLogError);
  return outcome;
}

uint64_t CExtController::ParentOfFolder(uint64_t inode) {
  std::unique_ptr<CExtFileNode> node = ReadInode(inode);
  if (!node || !node->inode.IsDirectory()) return 0;
  if (node->HasInlineData()) {
    const std::vector<uint8_t> data = node->InlineData();
    return data.size() >= 4 ? le32(data.data()) : 0;
  }
  std::vector<uint8_t> block(addressUnitSize);
  // The folder's map is said when the folder is walked, not here too.
  node->quiet = true;
  if (addressUnitSize == 0 || !node->ReadFileBlock(block.data(), 0)) return 0;
  std::vector<ExtDirectoryEntry> parsed;
  ParseDirectoryBlock(block, false, parsed, nullptr);
  size_t onChain = 0;
  for (const ExtDirectoryEntry& e : parsed) {
    if (e.deleted) continue;
    if (onChain++ == 1) return e.Name(block) == ".." ? e.inode : 0;
  }
  return 0;
}

void CExtController::AddLostRecord(uint64_t inode, uint64_t parent, const ExtInode& fields,
                                   std::vector<Pending>& subdirectories) {
  const bool folder = fields.IsDirectory();
  NodeRecord record;
  record.id = inode;
  record.parentId = parent;
  record.flags = static_cast<uint16_t>((folder ? NodeFlags::kFolder : 0) | NodeFlags::kLive);
  if (fields.Type() == kExtModeSymlink) record.flags |= NodeFlags::kSymlink;
  record.size = folder ? 0 : fields.size;
  const NodeTimes times = ExtInodeTimes(fields);
  record.creationTime = RecordSeconds(times.creation.seconds);
  record.modificationTime = RecordSeconds(times.modification.seconds);
  uint64_t byte = 0;
  if (InodeByteOffset(inode, byte)) record.dataStartSector = SourceSectorOf(byte);
  Classify(record);
  const std::string name = "#" + std::to_string(inode);
  wideName_.assign(name.begin(), name.end());
  record.nameOffset = Store()->namesSize;
  record.nameLength = static_cast<uint16_t>(wideName_.size());
  Store()->AddEntry(record, wideName_, &times);
  reached_.push_back(static_cast<uint32_t>(inode));
  if (folder) {
    seenDirectories_.insert(inode);
    subdirectories.push_back({inode, false});
  }
}

uint64_t CExtController::LiveInodesReached() {
  std::sort(liveReached_.begin(), liveReached_.end());
  liveReached_.erase(std::unique(liveReached_.begin(), liveReached_.end()), liveReached_.end());
  const uint64_t first = std::clamp<uint32_t>(firstInode, 3, 11);
  uint64_t count = 0;
  for (uint32_t inode : liveReached_)
    if (inode >= first) ++count;
  return count;
}

uint64_t CExtController::InodesInUse() const {
  uint64_t used = 0;
  ExtGroupDescriptor d;
  for (uint64_t g = 0; g < groupCount; ++g)
    if (Descriptor(g, d) && !(d.flags & kExtGroupInodesUninit)) used += inodesPerGroup - std::min(d.freeInodes, inodesPerGroup);
  // The reserved inodes below the first ordinary one are in use in group 0;
  // the ones the superblock names are named by no folder.
  const uint64_t first = std::clamp<uint32_t>(firstInode, 3, 11);
  used -= std::min<uint64_t>(used, first - 1);
  for (const size_t at : kSuperblockInodeFields) {
    const uint32_t inode = zr::le32(superblockCopy.data() + at);
    if (inode >= first && inode <= inodesCount && used > 0) --used;
  }
  return used;
}

bool CExtController::IsUnnamedByDesign(uint64_t inode, const ExtInode& fields) const {
  if (fields.flags & kExtInodeFlagEaInode) return true;
  for (const size_t at : kSuperblockInodeFields)
    if (zr::le32(superblockCopy.data() + at) == inode) return true;
  return false;
}

uint64_t CExtController::FoldersInUse() const {
  uint64_t folders = 0;
  ExtGroupDescriptor d;
  for (uint64_t g = 0; g < groupCount; ++g)
    if (Descriptor(g, d)) folders += d.usedFolders;
  return folders;
}

void CExtController::ListUnreachedInodes(Hint hint) {
  if (!Store() || StopRequested() || !geometryOk_) return;
  std::sort(reached_.begin(), reached_.end());
  reached_.erase(std::unique(reached_.begin(), reached_.end()), reached_.end());
  const size_t sortedEnd = reached_.size();
  // Inodes the groups can hold; below the first ordinary inode lie the
  // reserved ones (root, journal ...), which no entry names.
  const uint64_t last = std::min<uint64_t>(inodesCount, uint64_t(groupCount) * inodesPerGroup);
  const uint64_t first = std::clamp<uint32_t>(firstInode, 3, 11);
  struct Unreached {
    uint32_t inode;
    ExtInode fields;
  };
  std::vector<Unreached> unreached;
  std::unordered_set<uint64_t> lostFolders;
  std::vector<uint8_t>& bytes = inodeScratch_;
  size_t cursor = 0;
  for (uint64_t n = first; n <= last; ++n) {
    if (n % 65536 == 0) {
      if (StopRequested()) return;
      ProgressTick();
    }
    while (cursor < sortedEnd && reached_[cursor] < n) ++cursor;
    if ((cursor < sortedEnd && reached_[cursor] == n) || seenDirectories_.count(n) || !IsInodeUsed(n)) continue;
    ExtInode inode;
    // In use, as its own fields say too: a bitmap that could not be read
    // answers "in use" for every inode.
    if (!ReadInodeBytes(n, bytes) || !DecodeInode(bytes, inode) || !inode.HasKnownType() || inode.linksCount == 0 ||
        inode.deletionTime != 0 || IsUnnamedByDesign(n, inode))
      continue;
    if (unreached.size() >= kMaxEntriesPerDirectory) {
      LogDamage(Damage::Inode, "More than " + std::to_string(kMaxEntriesPerDirectory) + " inodes that no entry reaches",
                "the rest of them is not listed");
      break;
    }
    unreached.push_back({static_cast<uint32_t>(n), inode});
    if (inode.IsDirectory()) lostFolders.insert(n);
  }
  if (unreached.empty()) return;
  if (hint != Hint::None)
    LogDamage(Damage::Folder,
              hint == Hint::Folders ? "The group descriptors count " + std::to_string(FoldersInUse()) +
                                          " folders in use, the walk reached " + std::to_string(liveFolders_)
                                    : "The group descriptors count " + std::to_string(InodesInUse()) +
                                          " inodes in use, the walk reached " + std::to_string(LiveInodesReached()),
              std::to_string(unreached.size()) + " inodes in use are named by no entry the walk read: an entry naming "
              "them is damaged");
  const uint64_t lost = LostFoldersId();
  std::vector<Pending> subdirectories;
  auto add = [&](const Unreached& u, uint64_t parent) {
    subdirectories.clear();
    AddLostRecord(u.inode, parent, u.fields, subdirectories);
    WalkTree(subdirectories);
  };
  // A lost folder whose parent is lost too is reached from it; the others
  // go under their parent when it was listed (a placeholder "#<parent>"
  // under "Lost Folders" when it is not), else under "Lost Folders". A
  // folder left over after that sits on a loop of lost folders.
  for (const Unreached& u : unreached) {
    if (!u.fields.IsDirectory() || seenDirectories_.count(u.inode) || StopRequested()) continue;
    const uint64_t parent = ParentOfFolder(u.inode);
    if (parent != u.inode && lostFolders.count(parent)) continue;
    const bool known = parent == kRootInode || (parent >= first && parent <= last);
    add(u, known && parent != u.inode ? parent : lost);
  }
  for (const Unreached& u : unreached)
    if (u.fields.IsDirectory() && !seenDirectories_.count(u.inode) && !StopRequested()) add(u, lost);
  const std::unordered_set<uint32_t> late(reached_.begin() + static_cast<std::ptrdiff_t>(sortedEnd), reached_.end());
  size_t files = 0;
  for (const Unreached& u : unreached) {
    if (StopRequested()) return;
    if (u.fields.IsDirectory() || late.count(u.inode) || deletedOnly_) continue;
    add(u, lost);
    ++files;
  }
  Log(std::to_string(unreached.size()) + " inodes in use that no folder entry reaches",
      "listed under \"Lost Folders\" as #<inode> (" + std::to_string(files) +
          " files), folders with what they hold, under their parent when it is listed",
      kLogInformation);
}

bool CExtController::HoldsDirectoryChain(std::span<const uint8_t> block, uint64_t& self) const {
  uint32_t at = 0;
  while (at < block.size()) {
    if (at + 12 > block.size()) return false;
    const uint32_t recordLength = le16(block.data() + at + 4);
    const uint8_t nameLength = block[at + 6];
    if (recordLength < 12 || recordLength % 4 || recordLength > block.size() - at ||
        ((8u + nameLength + 3) & ~3u) > recordLength || le32(block.data() + at) > inodesCount)
      return false;
    at += recordLength;
  }
  // A directory's first block names the directory itself.
  self = 0;
  if (le32(block.data()) != 0 && block[6] == 1 && block[8] == '.') self = le32(block.data());
  return true;
}

bool CExtController::CarveBlock(std::span<const uint8_t> block, std::vector<FoundEntry>& entries, uint64_t& parent) {
  // Only a block whose whole chain of records holds together is taken for a
  // directory block: loose bytes that merely look like one entry are common
  // in file data.
  parent = 0;
  if (!HoldsDirectoryChain(block, parent)) return false;
  entries.clear();
  CollectBlockEntries(block, false, true, entries);
  for (FoundEntry& e : entries) e.deleted = true;
  return !entries.empty() || parent != 0;
}

void CExtController::MetadataRanges(std::vector<std::pair<uint64_t, uint64_t>>& tables) const {
  const uint64_t tableBlocks = (uint64_t(inodesPerGroup) * inodeSize + blockSize - 1) / blockSize;
  for (uint64_t g = 0; g < groupCount; ++g) {
    ExtGroupDescriptor d;
    if (Descriptor(g, d) && d.inodeTable != 0) tables.emplace_back(d.inodeTable, d.inodeTable + tableBlocks);
  }
  std::sort(tables.begin(), tables.end());
}

uint64_t CExtController::LostFoldersId() const {
  const zr::ReaderRow* row = zr::ReaderForKind(VolumeKind);
  return row ? row->lostFolderId : kLostFolders;
}

std::vector<bool> CExtController::NeverUsedGroups() const {
  std::vector<bool> out;
  // With group checksums the kernel clears a group's BLOCK_UNINIT flag before
  // it hands out any of its blocks, so a group still marked was never written
  // to since the volume was made. A checking tool marks a group whose blocks
  // are all free again (an emptied group that may still hold deleted files),
  // so the flag is trusted only on a volume never checked since it was made,
  // and only where the descriptor's own checksum holds.
  const bool checksums = (roCompat & (kExtRoCompatGroupChecksum | kExtRoCompatMetadataChecksum)) != 0;
  const uint32_t made = zr::le32(superblockCopy.data() + 0x108), checked = zr::le32(superblockCopy.data() + 0x40);
  if (VolumeKind != volume_kind::kExt || !checksums || !geometryOk_ || made == 0 || checked != made) return out;
  out.assign(groupCount, false);
  // The last group is never marked by the tools; group 0 holds the primary
  // superblock and the root folder.
  for (uint64_t g = 1; g + 1 < groupCount; ++g) {
    ExtGroupDescriptor d;
    ExtChecksum sum;
    if (Descriptor(g, d) && (d.flags & kExtGroupBlocksUninit) && DescriptorSum(g, sum) && sum.Matches()) out[g] = true;
  }
  return out;
}

ScanOutcome CExtController::TurboSearch() {
  // The walk first, so that what it lists keeps its place and its blocks are
  // known; then every other block of the volume is searched for directory
  // blocks left behind by deleted folders.
  useHistory_ = true;
  const ScanOutcome walked = Scan(false);
  if (walked.Finished() && geometryOk_) {
    // Inode tables hold no directory blocks.
    std::vector<std::pair<uint64_t, uint64_t>> tables;
    MetadataRanges(tables);
    // The journal's copies of folder blocks gave their names already.
    if (journal_ && journal_->Usable()) {
      for (const ExtMapping& m : journal_->Runs()) tables.emplace_back(m.physical, m.physical + m.count);
      std::sort(tables.begin(), tables.end());
    }
    const uint64_t lost = LostFoldersId();
    const uint32_t unit = addressUnitSize;
    // Requests of about 1 MiB: the search reads nearly the whole volume.
    const uint32_t chunkBlocks = std::max<uint32_t>(16, (1u << 20) / std::max<uint32_t>(unit, 1));
    std::vector<uint8_t> chunk(size_t(chunkBlocks) * unit);
    std::vector<FoundEntry> entries;
    std::vector<Pending> ignored;
    const std::vector<bool> neverUsed = NeverUsedGroups();
    const uint64_t skippedGroups = static_cast<uint64_t>(std::count(neverUsed.begin(), neverUsed.end(), true));
    if (skippedGroups)
      Log(std::to_string(skippedGroups) + " of " + std::to_string(groupCount) + " block groups not searched",
          "the file system marks them as never used since the volume was made: no file was written there", kLogInformation);
    ProgressTotal = blocksCount;
    ProgressDone = firstDataBlock;
    size_t table = 0;
    uint64_t requests = 0;
    auto search = [&](const uint8_t* bytes, uint64_t block) {
      while (table < tables.size() && tables[table].second <= block) ++table;
      if (table < tables.size() && tables[table].first <= block) return;
      if (FindOwnerDirectory(block) != 0) return;  // walked already
      uint64_t parent = 0;
      if (!CarveBlock(std::span(bytes, unit), entries, parent)) return;
      if (parent == 0 || parent == kRootInode) parent = lost;
      ignored.clear();
      AddEntries(parent, true, entries, ignored);
    };
    for (uint64_t first = firstDataBlock; first < blocksCount && !StopRequested();) {
      const uint64_t group = (first - firstDataBlock) / blocksPerGroup;
      const uint64_t groupEnd = std::min<uint64_t>(blocksCount, firstDataBlock + (group + 1) * uint64_t(blocksPerGroup));
      if (group < neverUsed.size() && neverUsed[group]) {
        ProgressDone += groupEnd - first;
        first = groupEnd;
        continue;
      }
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(chunkBlocks, groupEnd - first));
      ProgressDone += count;
      if (++requests % 16 == 0) ProgressTick();
      // Bytes a sparse image does not store read as zeros: no folder block.
      if (KnownZeros(first * unit, uint64_t(count) * unit)) {
        first += count;
        continue;
      }
      if (ReadBlocks(chunk.data(), count, first)) {
        for (uint32_t i = 0; i < count; ++i) search(chunk.data() + size_t(i) * unit, first + i);
      } else {
        // A request that met an unreadable sector: the blocks it can read
        // one by one are still searched.
        for (uint32_t i = 0; i < count && !StopRequested(); ++i)
          if (ReadBlocks(chunk.data(), 1, first + i)) search(chunk.data(), first + i);
      }
      first += count;
    }
  }
  useHistory_ = false;
  reachedLive_.clear();
  if (walked.kind == ScanOutcome::Kind::Unusable) return walked;
  return StopRequested() ? ScanOutcome::Stopped() : ScanOutcome::Complete();
}

void CExtController::SavePartition(std::ostream& out) {
  out.write(reinterpret_cast<const char*>(superblockCopy.data()), superblockCopy.size());
  zr::WriteLe(out, descriptorTable.size(), 4);
  out.write(reinterpret_cast<const char*>(descriptorTable.data()), static_cast<std::streamsize>(descriptorTable.size()));
}

void CExtController::LoadPartition(std::istream& in) {
  in.read(reinterpret_cast<char*>(superblockCopy.data()), superblockCopy.size());
  const uint64_t length = zr::ReadLe(in, 4);
  // A table larger than any volume's is a damaged file, not an allocation.
  if (!in || length > kMaxDescriptorTableBytes) {
    in.setstate(std::ios::failbit);
    return;
  }
  descriptorTable.assign(length, 0);
  in.read(reinterpret_cast<char*>(descriptorTable.data()), static_cast<std::streamsize>(length));
  const std::vector<uint8_t> copy(superblockCopy.begin(), superblockCopy.end());
  PlaceSuperblock(copy);
  TakeGeometry(copy);
}
