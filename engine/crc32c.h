// CRC32C (Castagnoli, reflected), continuing from `crc` with neither the
// initial nor the final inversion: callers start from ~0 and invert at the
// end when their format says so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zr {

inline uint32_t Crc32cUpdate(uint32_t crc, const uint8_t* data, size_t length) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0x82F63B78u : 0);
      t[i] = c;
    }
    return t;
  }();
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace zr
