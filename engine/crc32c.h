// CRC32C (Castagnoli, reflected), continuing from `crc` with neither the
// initial nor the final inversion: callers start from ~0 and invert at the
// end when their format says so. On x86-64 processors with SSE4.2 the
// processor's own instruction computes it (the journal pass checks every
// copy in the journal, tens of MiB); elsewhere a table, a byte at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zr {

inline uint32_t Crc32cTable(uint32_t crc, const uint8_t* data, size_t length) {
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("sse4.2"))) inline uint32_t Crc32cHardware(uint32_t crc, const uint8_t* data, size_t length) {
  uint64_t wide = crc;
  for (; length >= 8; data += 8, length -= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    wide = __builtin_ia32_crc32di(wide, word);
  }
  uint32_t c = static_cast<uint32_t>(wide);
  for (; length > 0; ++data, --length) c = __builtin_ia32_crc32qi(c, *data);
  return c;
}
#endif

inline uint32_t Crc32cUpdate(uint32_t crc, const uint8_t* data, size_t length) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return Crc32cHardware(crc, data, length);
#endif
  return Crc32cTable(crc, data, length);
}

}  // namespace zr
