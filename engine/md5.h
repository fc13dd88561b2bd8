// MD5 (RFC 1321), for the digests the command line gives of recovered files
// (--hash md5): what older case tools compare against. Fed in pieces of any
// size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/hash_blocks.h"

namespace zr {

class Md5 {
 public:
  Md5();
  void Update(const uint8_t* data, size_t count);
  // The digest; the object is spent afterwards.
  std::array<uint8_t, 16> Final();

 private:
  void Block(const uint8_t* block);
  uint32_t state_[4];
  HashBlocks blocks_;
};

}  // namespace zr
