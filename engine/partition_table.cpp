// Reading the partition table: MBR with extended chains, GPT behind a
// protective MBR, and Solaris VTOC slices holding UFS.
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "engine/partition_table.h"
#include "engine/reader_table.h"

using namespace zr;

namespace {

struct SolarisEntry {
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

}  // namespace

namespace zr {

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

  std::vector<SolarisEntry> solaris;
  std::set<uint64_t> visitedTables;
  uint64_t tableSector = firstSector;
  uint64_t extendedBase = 0;
  while (visitedTables.size() < kMaxExtendedTables) {
    // A chain that leads back to a table already read would loop forever.
    if (!visitedTables.insert(tableSector).second) break;
    std::fill(table.begin(), table.end(), 0);
    ReadSectors(table.data(), sectorSize, tableSector);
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
      }
    }
    if (!sawExtended) break;
    if (extendedBase == 0) extendedBase = nextTable;
    tableSector = nextTable;
  }

  if (!head) {
    // A slice holds a UFS volume when the UFS probe finds its superblock
    // there; the slice, not the superblock, gives the size.
    const zr::ReaderRow* ufs = zr::ReaderForKind(volume_kind::kUfs);
    for (const SolarisEntry& entry : solaris) {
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

