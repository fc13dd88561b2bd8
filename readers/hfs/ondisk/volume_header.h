// The HFS+/HFSX volume header test: the header at byte 1024 of the volume,
// big-endian.
#pragma once

#include <cstdint>
#include <span>

namespace zr {

bool IsHfsPlusHeader(std::span<const uint8_t> header, uint32_t diskBytesPerSector);

}  // namespace zr
