// MD5 and SHA-1 of a byte stream, to check the hashes an E01 image stores
// against the media read back (`zarorura-cli volumes --verify`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zr {

class Md5 {
 public:
  Md5();
  void Update(const uint8_t* bytes, size_t count);
  // Lower-case hex; the object is spent afterwards.
  std::string FinishHex();

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 4> state_;
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

class Sha1 {
 public:
  Sha1();
  void Update(const uint8_t* bytes, size_t count);
  std::string FinishHex();

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 5> state_;
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

}  // namespace zr
