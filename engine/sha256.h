// SHA-256 (FIPS 180-4), for the digests the command line gives of recovered
// files (--hash, DFXML). Fed in pieces of any size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/hash_blocks.h"
#include <string>

namespace zr {

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t count);
  // The digest; the object is spent afterwards.
  std::array<uint8_t, 32> Final();

 private:
  void Block(const uint8_t* block);
  uint32_t state_[8];
  HashBlocks blocks_;
};

// Lower-case hexadecimal of bytes.
std::string HexDigits(const uint8_t* data, size_t count);

}  // namespace zr
