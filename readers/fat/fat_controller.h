// FAT12/16/32 volume reader.
#pragma once

#include <cstdint>
#include <span>

#include "engine/partition.h"

class CFATController : public CPartition {
 public:
  explicit CFATController(uint32_t kind);
  // From a boot sector at volumeStart; kind is kFat16 or kFat32.
  CFATController(CDiskController* owner, uint64_t volumeStart, uint32_t kind,
                 std::span<const uint8_t> bootSector);

  uint64_t totalSectors = 0;
  uint64_t firstFatStart = 0;
  uint64_t secondFatStart = 0;
  uint64_t dataStart = 0;
  uint64_t unitCount = 0;
  uint32_t sectorsPerFat = 0;
  uint32_t rootId = 0;
};
