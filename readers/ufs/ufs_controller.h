// UFS1/UFS2 volume reader, in either byte order. Derives from the ext reader,
// which it shares the directory walk with.
#pragma once

#include <cstdint>
#include <span>

#include "readers/ufs/ondisk/superblock.h"
#include "readers/ext/ext_controller.h"

class CUfsController : public CExtController {
 public:
  explicit CUfsController(uint32_t kind);
  // superblock: the 2,048 bytes read at superblockSector; size in sectors is
  // given by the caller (probe or Solaris slice).
  CUfsController(CDiskController* owner, uint64_t volumeStart, uint64_t size, uint32_t bytesPerSector,
                 uint64_t superblockSector, std::span<const uint8_t> superblock, zr::UfsByteOrder order);

  // Volume size in sectors as the superblock describes it:
  // (fragment size / 512) x fragments per group x cylinder groups. Returns
  // false when the product overflows.
  static bool SizeFromSuperblock(std::span<const uint8_t> superblock, zr::UfsByteOrder order,
                                 uint64_t& sectors);

  uint32_t groupOffset = 0;
  uint32_t groupRotationMask = 0;
  uint16_t formatVersion = 0;
};

