// HFS+/HFSX volume reader.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/partition.h"

class CHFSController : public CPartition {
 public:
  explicit CHFSController(uint32_t kind = volume_kind::kHfs);
  // From the volume header found at byte 1024 of the volume (big-endian).
  CHFSController(CDiskController* owner, uint64_t volumeStart, std::span<const uint8_t> header);

  uint32_t GetBlockSize() override { return blockSize; }

  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;
  std::array<uint8_t, 512> volumeHeader{};
};
