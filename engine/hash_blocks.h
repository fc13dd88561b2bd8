// The 64-byte block framing MD5, SHA-1 and SHA-256 share: bytes gathered
// into whole blocks for the digest's own block function, and the closing
// padding (0x80, zeros, the message length in bits in the last 8 bytes).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zr {

class HashBlocks {
 public:
  template <typename BlockFunction>
  void Update(const uint8_t* data, size_t count, BlockFunction&& block) {
    length_ += count;
    if (buffered_ != 0) {
      const size_t take = std::min(count, sizeof buffer_ - buffered_);
      std::memcpy(buffer_ + buffered_, data, take);
      buffered_ += take;
      data += take;
      count -= take;
      if (buffered_ < sizeof buffer_) return;
      block(buffer_);
      buffered_ = 0;
    }
    for (; count >= sizeof buffer_; data += sizeof buffer_, count -= sizeof buffer_) block(data);
    if (count != 0) std::memcpy(buffer_, data, count);
    buffered_ = count;
  }

  // The padding and the last block(s); the length big-endian (SHA) or
  // little-endian (MD5).
  template <typename BlockFunction>
  void Finish(bool bigEndianLength, BlockFunction&& block) {
    const uint64_t bits = length_ * 8;
    buffer_[buffered_++] = 0x80;
    if (buffered_ > 56) {
      std::memset(buffer_ + buffered_, 0, sizeof buffer_ - buffered_);
      block(buffer_);
      buffered_ = 0;
    }
    std::memset(buffer_ + buffered_, 0, 56 - buffered_);
    for (int i = 0; i < 8; ++i)
      buffer_[56 + i] = static_cast<uint8_t>(bits >> (bigEndianLength ? 56 - 8 * i : 8 * i));
    block(buffer_);
    buffered_ = 0;
  }

 private:
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes
};

}  // namespace zr
