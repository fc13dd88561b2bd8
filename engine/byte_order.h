// Fixed-width readers for on-disk fields. Every parser takes a span and reads
// at named offsets through these, so the byte order is visible at the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace zr {

using ByteSpan = std::span<const uint8_t>;

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline uint64_t be64(const uint8_t* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }

// Span forms: the caller has checked that offset + width fits.
inline uint16_t le16(ByteSpan s, size_t offset) { return le16(s.data() + offset); }
inline uint32_t le32(ByteSpan s, size_t offset) { return le32(s.data() + offset); }
inline uint64_t le64(ByteSpan s, size_t offset) { return le64(s.data() + offset); }
inline uint16_t be16(ByteSpan s, size_t offset) { return be16(s.data() + offset); }
inline uint32_t be32(ByteSpan s, size_t offset) { return be32(s.data() + offset); }
inline uint64_t be64(ByteSpan s, size_t offset) { return be64(s.data() + offset); }

inline void put_le16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put_le32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void put_le64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void put_be16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put_be32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }
inline void put_be64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i)); }

inline uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// a * b and a + b with overflow detection, for sizes read from a disk.
inline bool MulOverflows(uint64_t a, uint64_t b, uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }
inline bool AddOverflows(uint64_t a, uint64_t b, uint64_t& out) { return __builtin_add_overflow(a, b, &out); }

}  // namespace zr
