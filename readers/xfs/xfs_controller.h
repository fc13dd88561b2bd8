// XFS volume reader.
#pragma once

#include <cstdint>
#include <span>

#include "engine/partition.h"

class CXfsController : public CPartition {
 public:
  CXfsController();  // empty, for loading scan information
  // From the superblock (sector 0 of the volume, at least 204 bytes).
  CXfsController(CDiskController* owner, uint64_t volumeStart, std::span<const uint8_t> superblock);

  uint32_t GetBlockSize() override { return blockSize; }

  uint64_t rootInode = 0;
  uint32_t AltShortForm = 0;
  uint32_t blockSize = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodeSize = 0;
  uint32_t groupCount = 0;
  uint32_t directoryBlockFactor = 0;
  uint8_t groupBlockLog = 0;
  uint8_t inodesPerBlockLog = 0;
  uint64_t dataBlocks = 0;  // superblock block count
};
