// The exFAT boot region: twelve sectors from the volume's start (boot
// sector, eight extended boot sectors, two parameter sectors, and a sector
// repeating the 32-bit checksum of the first eleven), kept again from
// sector 12.
//
//   offset width field
//   3      8     "EXFAT   "
//   11     53    zeros (where a FAT boot sector keeps its parameters)
//   64     8     partition offset (sectors of the disk)
//   72     8     volume length (sectors)
//   80     4     FAT offset (sectors)
//   84     4     FAT length (sectors)
//   88     4     cluster heap offset (sectors)
//   92     4     cluster count
//   96     4     first cluster of the root folder
//   100    4     volume serial
//   104    2     revision
//   106    2     volume flags (bit 0: the second FAT is the active one)
//   108    1     log2 of bytes per sector (9..12)
//   109    1     log2 of sectors per cluster
//   110    1     number of FATs (1 or 2)
//   112    1     percent in use
//   510    2     55 AA
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zr {

inline constexpr uint32_t kExfatBootRegionSectors = 12;

struct ExfatLayout {
  uint64_t volumeLength = 0;  // sectors
  uint32_t fatOffset = 0;     // sectors
  uint32_t fatLength = 0;     // sectors
  uint32_t heapOffset = 0;    // sectors
  uint32_t clusterCount = 0;
  uint32_t rootCluster = 0;
  uint32_t serial = 0;
  uint16_t flags = 0;
  uint8_t sectorShift = 0;
  uint8_t clusterShift = 0;
  uint8_t fatCount = 0;

  uint32_t SectorBytes() const { return uint32_t(1) << sectorShift; }
  uint32_t ClusterBytes() const { return uint32_t(1) << (sectorShift + clusterShift); }
  uint64_t VolumeBytes() const { return volumeLength << sectorShift; }
  uint64_t HeapStart() const { return uint64_t(heapOffset) << sectorShift; }
  bool IsCluster(uint64_t cluster) const { return cluster >= 2 && cluster < uint64_t(clusterCount) + 2; }
  uint64_t ClusterOffset(uint64_t cluster) const { return HeapStart() + (cluster - 2) * ClusterBytes(); }
  // The active FAT's first byte.
  uint64_t FatStart() const {
    const uint32_t active = fatCount == 2 && (flags & 1) ? 1 : 0;
    return (uint64_t(fatOffset) + uint64_t(active) * fatLength) << sectorShift;
  }
};

// The layout a boot sector gives, checked against itself: empty when sound,
// else what failed (the field, the value, the limit).
std::string ParseExfatBootSector(std::span<const uint8_t> sector, ExfatLayout& layout);
// Whether a sector is an exFAT boot sector whose layout is sound.
bool IsExfatBootSector(std::span<const uint8_t> sector);
// Whether a sector names itself exFAT (whatever its fields say).
bool NamesExfat(std::span<const uint8_t> sector);
// The checksum of a boot region's first eleven sectors (`region` holds at
// least eleven sectors of `sectorBytes`), volume flags and percent in use
// left out, as they change while the volume is mounted.
uint32_t ExfatBootChecksum(std::span<const uint8_t> region, uint32_t sectorBytes);
// Whether sector 11 of a boot region repeats its checksum: empty when it
// does, else what was found.
std::string ExfatBootChecksumProblem(std::span<const uint8_t> region, uint32_t sectorBytes);

}  // namespace zr
