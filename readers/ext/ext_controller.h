// ext2/3/4 volume reader.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/partition.h"

class CExtController : public CPartition {
 public:
  explicit CExtController(uint32_t kind = volume_kind::kExt);
  // From the superblock found at byte 1024 of the volume.
  CExtController(CDiskController* owner, uint64_t volumeStart, std::span<const uint8_t> superblock);

  uint32_t GetBlockSize() override { return blockSize; }

  uint32_t groupCount = 0;
  uint64_t superblockSector = 0;
  uint32_t blockSize = 0;
  uint32_t addressUnitSize = 0;
  uint32_t inodesCount = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodesPerGroup = 0;
  uint64_t blocksCount = 0;
  uint16_t inodeSize = 0;
};
