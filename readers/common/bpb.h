// The BIOS parameter block rule that NTFS and FAT boot sectors share: bytes
// per sector 0, 512 or an even multiple of 512; sectors per cluster 1 or even.
#pragma once

#include <cstdint>
#include <span>

namespace zr {

bool PassesBpbSectorRule(std::span<const uint8_t> bootSector);

}  // namespace zr
