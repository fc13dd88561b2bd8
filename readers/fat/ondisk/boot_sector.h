// The FAT12/16 and FAT32 boot sector (sector 0 of the volume): the probe
// tests and the layout the reader addresses the volume with.
//
//   offset width field
//   11     2     bytes per sector
//   13     1     sectors per cluster
//   14     2     reserved sectors (the first FAT follows them)
//   16     1     number of FATs
//   17     2     root directory entries (FAT12/16; 0 on FAT32)
//   19     2     total sectors, 16-bit (0 = use the 32-bit field)
//   22     2     sectors per FAT, 16-bit (0 on FAT32)
//   32     4     total sectors, 32-bit
//   36     4     sectors per FAT (FAT32)
//   39     4     volume serial (FAT12/16)
//   44     4     root directory cluster (FAT32)
//   48     2     FSInfo sector (FAT32)
//   50     2     backup boot sector (FAT32)
//   67     4     volume serial (FAT32)
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zr {

bool IsFat32BootSector(std::span<const uint8_t> sector);
bool IsFat16BootSector(std::span<const uint8_t> sector);

// Where everything lies, in the volume's own sectors, and how wide the FAT
// entries are. FAT12 and FAT16 share a volume kind; the entry width follows
// from the cluster count, as every FAT driver decides it.
struct FatLayout {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t rootEntries = 0;        // FAT12/16 root area; 0 on FAT32
  uint64_t totalSectors = 0;
  uint32_t sectorsPerFat = 0;
  uint32_t rootCluster = 0;        // FAT32 only
  uint32_t serial = 0;
  uint32_t entryBits = 0;          // 12, 16 or 32
  uint64_t rootAreaStart = 0;      // sectors; FAT12/16 root directory
  uint32_t rootAreaSectors = 0;
  uint64_t clusterAreaStart = 0;   // sectors; first sector of cluster 2
  uint32_t clusterCount = 0;       // clusters 2 .. clusterCount + 1 exist

  uint32_t ClusterBytes() const { return bytesPerSector * sectorsPerCluster; }
  uint32_t MaxCluster() const { return clusterCount + 1; }
  bool IsCluster(uint64_t cluster) const { return cluster >= 2 && cluster <= MaxCluster(); }
  // Byte offset of cluster k from the volume start (k must be a cluster).
  uint64_t ClusterOffset(uint32_t cluster) const {
    return clusterAreaStart * bytesPerSector + uint64_t(cluster - 2) * ClusterBytes();
  }
  uint64_t FatOffset(uint32_t copy) const {
    return (reservedSectors + uint64_t(copy) * sectorsPerFat) * bytesPerSector;
  }
};

// Largest cluster accepted: FAT drivers use at most 64 KiB, a few 256 KiB.
inline constexpr uint32_t kMaxFatClusterBytes = 1u << 20;

// Decodes the layout of a FAT32 (fat32 = true) or FAT12/16 boot sector.
// False when the values cannot describe a volume: no sectors, FATs or
// clusters, a cluster above kMaxFatClusterBytes, areas that overlap or lie
// past the total. The cluster count is cut to what the FAT can number.
bool ParseFatLayout(std::span<const uint8_t> bootSector, bool fat32, FatLayout& layout);
// The same checks and the derived fields (areas, entry width, cluster
// count) for a layout whose boot-sector fields are filled in.
bool CompleteFatLayout(FatLayout& layout, bool fat32);
// The boot-sector fields of a FAT32 or FAT12/16 boot sector, unchecked (the
// derived fields are left 0).
FatLayout FatLayoutFields(std::span<const uint8_t> bootSector, bool fat32);
// The first check CompleteFatLayout would refuse the fields for, as "field
// value: what is wrong (the limit)"; empty when it would take them.
std::string FatLayoutProblem(const FatLayout& fields, bool fat32);

}  // namespace zr
