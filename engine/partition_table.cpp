// Reading the partition table: MBR with extended chains, GPT behind a
// protective MBR, Solaris VTOC slices holding UFS, BSD disklabels inside
// their MBR slices, and Apple partition maps.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <set>
#include <vector>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/partition.h"
#include "engine/partition_table.h"
#include "engine/reader_table.h"

using namespace zr;

namespace {

struct SliceEntry {
  uint8_t type;
  uint64_t start;
  uint64_t count;
};

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }
bool IsSolarisType(uint8_t type) { return type == 0x42 || type == 0xBF; }

// The GPT entry array behind a protective MBR. Signature, type GUIDs and CRCs
// are not examined: a damaged header still leads to its volumes.
void ReadGptEntries(CDiskController& disk, uint64_t headerSector,
                    const std::function<void(uint64_t)>& probeAt) {
  const uint32_t sectorSize = disk.bytesPerSector ? disk.bytesPerSector : 512;
  if (headerSector >= disk.diskSizeSectors) return;
  std::vector<uint8_t> header(sectorSize, 0);
  disk.ReadSectors(header.data(), sectorSize, headerSector);
  const uint64_t entriesLba = le64(header.data() + 72);
  const uint32_t count = le32(header.data() + 80);
  const uint32_t entrySize = GptEntrySize(le32(header.data() + 84));
  // A hostile count could ask for gigabytes; real tables have 128 entries.
  const uint64_t arrayBytes = std::min<uint64_t>(uint64_t{count} * entrySize, kMaxGptArrayBytes);
  if (arrayBytes == 0 || entriesLba >= disk.diskSizeSectors) return;
  const uint64_t readBytes = (arrayBytes + sectorSize - 1) / sectorSize * sectorSize;
  std::vector<uint8_t> entries(readBytes, 0);
  disk.ReadSectors(entries.data(), static_cast<uint32_t>(readBytes), entriesLba);
  std::set<uint64_t> probed;
  for (uint64_t at = 0; at + entrySize <= arrayBytes; at += entrySize) {
    const uint64_t firstLba = le64(entries.data() + at + 32);
    // LBA 0 holds the protective MBR, never a partition: it marks an unused slot.
    if (firstLba == 0 || firstLba >= disk.diskSizeSectors) continue;
    if (probed.insert(firstLba).second) probeAt(firstLba);
  }
}

// A table entry that cannot be right: one line, counted as damage.
void TableDamage(CDiskController& disk, const char* text) {
  disk.damageReports.fetch_add(1, std::memory_order_relaxed);
  PostLogLine(disk.sink, text, "", kLogError);
}

// The volume-holding ranges of one table, to say where two overlap.
struct Claimed {
  uint64_t start, end;  // [start, end) in the table's own units
  std::string what;
};
// Adds a range; when it overlaps one claimed before, returns that one's name.
const Claimed* Claim(std::vector<Claimed>& claimed, uint64_t start, uint64_t end, std::string what) {
  const Claimed* overlap = nullptr;
  for (const Claimed& other : claimed)
    if (start < other.end && other.start < end) {
      overlap = &other;
      break;
    }
  if (overlap) return overlap;
  claimed.push_back({start, end, std::move(what)});
  return nullptr;
}

// An Apple partition map at firstSector, whose first sector the MBR walk
// has read already (so a disk without a driver descriptor costs no read):
// every entry that may hold a volume is probed at its start.
void ReadAppleMap(CDiskController& disk, uint64_t firstSector, std::span<const uint8_t> firstBlock,
                  const std::function<void(uint64_t)>& probeAt) {
  const uint32_t sectorSize = disk.bytesPerSector ? disk.bytesPerSector : 512;
  if (firstSector >= disk.diskSizeSectors || firstBlock.size() < 4) return;
  if (be16(firstBlock.data()) != kApmDescriptorSignature) return;
  const uint64_t base = firstSector * sectorSize;
  const uint64_t diskBytes = (disk.diskSizeSectors - firstSector) * sectorSize;
  const uint32_t blockSize = ApmBlockSize(firstBlock);
  const uint64_t diskBlocks = diskBytes / blockSize;
  if (diskBlocks < 2) return;
  std::vector<uint8_t> block(blockSize, 0);
  disk.ReadBytes(block.data(), blockSize, base + blockSize);
  const std::optional<ApmEntry> first = ParseApmEntry(block);
  if (!first) return;  // no map (a stray "ER" in boot code says nothing)
  char text[400];
  uint64_t entries = first->mapBlocks;
  const uint64_t limit = std::min<uint64_t>(kMaxApmEntries, diskBlocks - 1);
  if (entries == 0 || entries > limit) {
    std::snprintf(text, sizeof text,
                  "Apple partition map @ block 1: %" PRIu32 " entries declared (pmMapBlkCnt), where 1..%" PRIu64
                  " can be; reading up to the last entry found",
                  first->mapBlocks, limit);
    TableDamage(disk, text);
    entries = limit;
  }
  std::vector<Claimed> claimed;
  for (uint64_t index = 1; index <= entries; ++index) {
    std::optional<ApmEntry> entry = first;
    if (index > 1) {
      std::fill(block.begin(), block.end(), 0);
      disk.ReadBytes(block.data(), blockSize, base + index * blockSize);
      entry = ParseApmEntry(block);
    }
    if (!entry) {
      // A map cut short by a declared count too large ends at its last
      // entry quietly: the line above said so already.
      if (entries == first->mapBlocks) {
        std::snprintf(text, sizeof text,
                      "Apple partition map @ block %" PRIu64 ": no entry signature (\"PM\" expected, 0x%04x found) "
                      "within the %" PRIu64 " entries declared; the map ends here",
                      index, be16(block.data()), entries);
        TableDamage(disk, text);
      }
      break;
    }
    if (ApmTypeHoldsNoVolume(entry->type)) continue;
    const uint64_t start = entry->start, end = uint64_t{entry->start} + entry->blocks;
    if (start == 0 || start >= diskBlocks) {
      std::snprintf(text, sizeof text,
                    "Apple partition map entry %" PRIu64 " (%s): starts at block %" PRIu64 " of %u bytes, %s the "
                    "disk's %" PRIu64 " blocks; skipped",
                    index, entry->type.c_str(), start, blockSize, start == 0 ? "over the map, in" : "beyond",
                    diskBlocks);
      TableDamage(disk, text);
      continue;
    }
    if (end > diskBlocks) {
      std::snprintf(text, sizeof text,
                    "Apple partition map entry %" PRIu64 " (%s): blocks %" PRIu64 "..%" PRIu64
                    " reach past the disk's %" PRIu64 " blocks",
                    index, entry->type.c_str(), start, end - 1, diskBlocks);
      TableDamage(disk, text);
    }
    const std::string what = "entry " + std::to_string(index) + " (" + entry->type + ")";
    if (const Claimed* other = Claim(claimed, start, std::min(end, diskBlocks), what)) {
      std::snprintf(text, sizeof text,
                    "Apple partition map entry %" PRIu64 " (%s): blocks %" PRIu64 "..%" PRIu64 " overlap %s",
                    index, entry->type.c_str(), start, end - 1, other->what.c_str());
      TableDamage(disk, text);
    }
    const uint64_t startByte = start * blockSize;
    if (startByte % sectorSize != 0) continue;  // a 512-byte map block on a disk of larger sectors
    probeAt(firstSector + startByte / sectorSize);
  }
}

// The BSD disklabel of an MBR slice: each partition but the whole-disk one
// ('c'), swap and unused ones is probed at its start.
void ReadDisklabel(CDiskController& disk, uint8_t sliceType, uint64_t sliceStart, uint64_t sliceCount,
                   const std::function<void(uint64_t)>& probeAt) {
  const uint32_t sectorSize = disk.bytesPerSector ? disk.bytesPerSector : 512;
  if (sliceStart + 1 >= disk.diskSizeSectors) return;
  std::vector<uint8_t> sector(sectorSize, 0);
  disk.ReadSectors(sector.data(), sectorSize, sliceStart + 1);
  const std::optional<Disklabel> label = ParseDisklabel(sector);
  if (!label) return;
  char text[400];
  if (label->declared > kMaxDisklabelPartitions) {
    std::snprintf(text, sizeof text,
                  "BSD disklabel @ sector %" PRIu64 ": %u partitions declared (d_npartitions), beyond the %zu its "
                  "sector holds; reading %zu",
                  sliceStart + 1, label->declared, kMaxDisklabelPartitions, kMaxDisklabelPartitions);
    TableDamage(disk, text);
  }
  // Offsets count from the disk start; FreeBSD labels whose 'c' starts at 0
  // count from the slice instead (OpenBSD's 'c' is the whole disk, at 0, and
  // its offsets still count from the disk start).
  const uint64_t base = sliceType != 0xA6 && label->rawOffset == 0 ? sliceStart : 0;
  const uint64_t sliceEnd = sliceStart + sliceCount;
  std::vector<Claimed> claimed;
  for (const DisklabelPartition& partition : label->partitions) {
    if (partition.size == 0 || partition.fsType == 0 || partition.fsType == 1) continue;
    const uint64_t start = base + partition.offset, end = start + partition.size;
    if (start >= disk.diskSizeSectors) {
      std::snprintf(text, sizeof text,
                    "BSD disklabel @ sector %" PRIu64 ": partition %c starts at sector %" PRIu64
                    ", beyond the disk's %" PRIu64 " sectors; skipped",
                    sliceStart + 1, partition.letter, start, disk.diskSizeSectors);
      TableDamage(disk, text);
      continue;
    }
    if (start < sliceStart || end > sliceEnd) {
      std::snprintf(text, sizeof text,
                    "BSD disklabel @ sector %" PRIu64 ": partition %c (sectors %" PRIu64 "..%" PRIu64
                    ") lies outside its slice (%" PRIu64 "..%" PRIu64 ")",
                    sliceStart + 1, partition.letter, start, end - 1, sliceStart, sliceEnd - 1);
      TableDamage(disk, text);
    }
    if (const Claimed* other = Claim(claimed, start, end, std::string("partition ") + partition.letter)) {
      std::snprintf(text, sizeof text,
                    "BSD disklabel @ sector %" PRIu64 ": partition %c (sectors %" PRIu64 "..%" PRIu64 ") overlaps %s",
                    sliceStart + 1, partition.letter, start, end - 1, other->what.c_str());
      TableDamage(disk, text);
    }
    probeAt(start);
  }
}

}  // namespace

namespace zr {

uint32_t ApmBlockSize(std::span<const uint8_t> block0) {
  if (block0.size() < 4 || be16(block0, 0) != kApmDescriptorSignature) return 512;
  const uint32_t size = be16(block0, 2);
  return size >= 512 && size <= 32768 && (size & (size - 1)) == 0 ? size : 512;
}

std::optional<ApmEntry> ParseApmEntry(std::span<const uint8_t> block) {
  if (block.size() < 80 || be16(block, 0) != kApmEntrySignature) return std::nullopt;
  auto text = [&](size_t at) {
    std::string value(reinterpret_cast<const char*>(block.data() + at), 32);
    value.resize(std::min(value.find('\0'), value.size()));
    return value;
  };
  return ApmEntry{be32(block, 4), be32(block, 8), be32(block, 12), text(16), text(48)};
}

bool ApmTypeHoldsNoVolume(const std::string& type) {
  for (const char* skipped : {"Apple_partition_map", "Apple_Free", "Apple_Void", "Apple_Scratch", "Apple_Patches"})
    if (type == skipped) return true;
  return type.rfind("Apple_Driver", 0) == 0;  // Apple_Driver43, Apple_Driver_ATA ...
}

bool IsBsdSliceType(uint8_t type) { return type == 0xA5 || type == 0xA6 || type == 0xA9; }

std::optional<Disklabel> ParseDisklabel(std::span<const uint8_t> sector) {
  if (sector.size() < 512 || le32(sector, 0) != kDisklabelMagic || le32(sector, 132) != kDisklabelMagic)
    return std::nullopt;
  Disklabel label;
  label.declared = le16(sector, 138);
  const size_t count = std::min<size_t>(label.declared, kMaxDisklabelPartitions);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kDisklabelPartitionOffset + i * 16;
    const DisklabelPartition partition{static_cast<char>('a' + i), le32(sector, at), le32(sector, at + 4),
                                       sector[at + 12]};
    if (i == kDisklabelRawPartition)
      label.rawOffset = partition.offset;
    else
      label.partitions.push_back(partition);
  }
  return label;
}

uint32_t GptEntrySize(uint32_t declared) {
  // 128 x 2^n bytes per entry; anything else is damage and 128 is the rule.
  for (uint32_t size = 128; size <= kMaxGptEntrySize; size *= 2)
    if (declared == size) return size;
  return 128;
}

std::vector<VtocSlice> ParseSolarisVtoc(std::span<const uint8_t> sector) {
  std::vector<VtocSlice> slices;
  if (sector.size() < kVtocSliceOffset + 16 * 12) return slices;
  if (le32(sector, 12) != kVtocSanity) return slices;
  for (int i = 0; i < 16; ++i) {
    const size_t at = kVtocSliceOffset + i * 12;
    VtocSlice slice{le16(sector, at), le16(sector, at + 2), le32(sector, at + 4), le32(sector, at + 8)};
    // swap, and the tags that never hold a file system (boot, backup, stand,
    // alternates), are skipped; so are empty unassigned slots.
    if (slice.tag == 3 || (slice.tag == 0 && slice.size == 0)) continue;
    if (slice.tag == 1 || slice.tag == 5 || slice.tag == 6 || slice.tag == 9 || slice.tag == 10) continue;
    slices.push_back(slice);
  }
  return slices;
}

}  // namespace zr

int CDiskController::ReadPartitionTable(uint64_t firstSector) {
  ClearPartitions();
  const uint32_t sectorSize = bytesPerSector ? bytesPerSector : 512;
  std::vector<uint8_t> table(sectorSize);
  std::vector<uint8_t> probe(sectorSize);

  CPartition::TablePlace place = CPartition::TablePlace::Primary;
  const std::function<void(uint64_t)> probeAt = [&](uint64_t sector) {
    if (sector >= diskSizeSectors) return;
    std::fill(probe.begin(), probe.end(), 0);
    ReadSectors(probe.data(), sectorSize, sector);
    CPartition* volume = ProbeVolume(probe, sector);
    if (volume) volume->tablePlace = place;
    AddPartition(volume);
  };


  std::vector<SliceEntry> solaris, bsd;
  std::set<uint64_t> visitedTables;
  uint64_t tableSector = firstSector;
  uint64_t extendedBase = 0;
  while (visitedTables.size() < kMaxExtendedTables) {
    // A chain that leads back to a table already read would loop forever.
    if (!visitedTables.insert(tableSector).second) break;
    std::fill(table.begin(), table.end(), 0);
    ReadSectors(table.data(), sectorSize, tableSector);
    // A hybrid ISO may hold both an Apple map and an MBR; a volume named by
    // both is listed once.
    if (tableSector == firstSector) ReadAppleMap(*this, firstSector, table, probeAt);
    if (table[510] != 0x55 || table[511] != 0xAA) break;

    // The first table's entries are primary partitions; those of the
    // tables the extended chain leads to are logical drives.
    place = tableSector == firstSector ? CPartition::TablePlace::Primary : CPartition::TablePlace::Logical;
    if (table[0x1C2] == 0xEE) {
      place = CPartition::TablePlace::Gpt;
      ReadGptEntries(*this, tableSector + le32(table.data() + 0x1C6), probeAt);
      place = CPartition::TablePlace::Primary;
    }

    bool sawExtended = false;
    uint64_t nextTable = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* entry = table.data() + 0x1BE + i * 16;
      const uint8_t type = entry[4];
      const uint64_t start = le32(entry + 8);
      const uint64_t count = le32(entry + 12);
      if (IsExtendedType(type)) {
        sawExtended = true;
        nextTable = extendedBase + start;
      } else if (IsSolarisType(type)) {
        solaris.push_back({type, tableSector + start, count});
      } else {
        probeAt(tableSector + start);
        if (IsBsdSliceType(type)) bsd.push_back({type, tableSector + start, count});
      }
    }
    if (!sawExtended) break;
    if (extendedBase == 0) extendedBase = nextTable;
    tableSector = nextTable;
  }

  for (const SliceEntry& entry : bsd) ReadDisklabel(*this, entry.type, entry.start, entry.count, probeAt);

  if (!head) {
    // A slice holds a UFS volume when the UFS probe finds its superblock
    // there; the slice, not the superblock, gives the size.
    const zr::ReaderRow* ufs = zr::ReaderForKind(volume_kind::kUfs);
    for (const SliceEntry& entry : solaris) {
      if (!ufs || !ufs->probe || entry.start + 1 >= diskSizeSectors) continue;
      std::fill(table.begin(), table.end(), 0);
      ReadSectors(table.data(), sectorSize, entry.start + 1);
      for (const VtocSlice& slice : ParseSolarisVtoc(table)) {
        const uint64_t candidate = entry.start + slice.start;
        zr::ProbeInput input(*this, {}, candidate);
        CPartition* volume = ufs->probe(input);
        if (!volume) continue;
        volume->size = slice.size * sectorSize / (volume->bytesPerSector ? volume->bytesPerSector : 512);
        volume->tablePlace = CPartition::TablePlace::Slice;
        AddPartition(volume);
      }
    }
  }
  return head != nullptr;
}

