// The FAT12/16 and FAT32 boot sector tests (sector 0 of the volume).
#pragma once

#include <cstdint>
#include <span>

namespace zr {

bool IsFat32BootSector(std::span<const uint8_t> sector);
bool IsFat16BootSector(std::span<const uint8_t> sector);

}  // namespace zr
