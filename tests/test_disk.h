// Small in-memory disks for byte-level tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk_controller.h"

namespace zr::test {

constexpr uint32_t kSector = 512;

// A disk image held in memory, with helpers to write structures at sectors.
class Image {
 public:
  explicit Image(uint64_t sectors) : bytes(sectors * kSector, 0) {}
  uint8_t* At(uint64_t sector, uint32_t byte = 0) { return bytes.data() + sector * kSector + byte; }
  uint64_t Sectors() const { return bytes.size() / kSector; }

  // MBR-style table at a sector: up to four entries and the 55 AA mark.
  void PartitionEntry(uint64_t tableSector, int slot, uint8_t type, uint32_t start, uint32_t count);
  void BootMark(uint64_t sector);

  // Plausible superblocks / boot sectors for the probe.
  void XfsSuperblock(uint64_t sector, uint64_t blocks, uint32_t blockSize = 4096, uint32_t agCount = 4);
  void NtfsBootSector(uint64_t sector, uint64_t totalSectors, uint64_t mftCluster = 4,
                      uint8_t sectorsPerCluster = 8);
  void ExtSuperblock(uint64_t volumeStart, uint32_t blocks, uint32_t logBlockSize = 0);
  void UfsSuperblock(uint64_t superblockSector, bool bigEndian, uint32_t groups, uint32_t fragmentsPerGroup,
                     uint32_t fragmentSize = 1024);

  std::vector<uint8_t> bytes;
};

// A controller reading the image from memory.
std::unique_ptr<CDiskController> Attach(const Image& image);

}  // namespace zr::test
