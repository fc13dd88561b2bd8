/*
 * Computes a SHA-1 digest by folding 64-byte blocks into five 32-bit state words. Update and Final
 * both pass Block to blocks_ as the callback, so the state chains from one block to the next and
 * their order matters. Final pads the message, then reads the digest out of the state.
 */
#include "engine/sha1.h"

#include <algorithm>
#include <cstring>

namespace zr {
namespace {

// Keep bits within 1 to 31: at 0 the right shift would be by 32, which is undefined.
uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

}  // namespace

Sha1::Sha1() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0} {}

void Sha1::Block(const uint8_t* block) {
  uint32_t word[80];
  for (int i = 0; i < 16; ++i)
    word[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
              uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 80; ++i) word[i] = RotateLeft(word[i - 3] ^ word[i - 8] ^ word[i - 14] ^ word[i - 16], 1);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    // Unsigned sums wrap modulo 2^32, as SHA-1 requires.
    const uint32_t next = RotateLeft(a, 5) + f + e + k + word[i];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void Sha1::Update(const uint8_t* data, size_t count) {
  blocks_.Update(data, count, [this](const uint8_t* block) { Block(block); });
}

// 0x80, zeros, and the length in bits big-endian in the last 8 bytes.
std::array<uint8_t, 20> Sha1::Final() {
  blocks_.Finish(true, [this](const uint8_t* block) { Block(block); });
  std::array<uint8_t, 20> out;
  // Most significant byte first on any host: i = 5 takes state_[1] shifted right by 16, its second
  // byte.
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

}  // namespace zr
