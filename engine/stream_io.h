// Little-endian integers on iostreams, for the saved scan-information
// records. A short read fails the stream and yields the bytes that came.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

namespace zr {

inline void WriteLe(std::ostream& out, uint64_t value, int bytes) {
  char buffer[8];
  for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<char>(value >> (8 * i));
  out.write(buffer, bytes);
}

inline uint64_t ReadLe(std::istream& in, int bytes) {
  unsigned char buffer[8] = {};
  in.read(reinterpret_cast<char*>(buffer), bytes);
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(buffer[i]) << (8 * i);
  return value;
}

}  // namespace zr
