// The NTFS boot sector test (sector 0 of the volume, little-endian).
#pragma once

#include <cstdint>
#include <span>

namespace zr {

bool IsNtfsBootSector(std::span<const uint8_t> sector);

}  // namespace zr
