// SHA-1 (FIPS 180-4), for checking the SHA-1 an E01 image stores against its
// media read back (`zarorura-cli volumes --verify`). Fed in pieces of any size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/hash_blocks.h"

namespace zr {

class Sha1 {
 public:
  Sha1();
  void Update(const uint8_t* data, size_t count);
  // The digest; the object is spent afterwards.
  std::array<uint8_t, 20> Final();

 private:
  void Block(const uint8_t* block);
  uint32_t state_[5];
  HashBlocks blocks_;
};

}  // namespace zr
