/*
 * Computes MD5 and SHA-1 piece by piece and returns them as hex text. Update passes its bytes to
 * Feed, which hands full 64-byte blocks to the class's Block and keeps the remainder in buffer_;
 * FinishHex has Pad add the closing block or blocks and then writes out state_. Feed and Pad take
 * the block function as a parameter, so both hashes share them. Finishing does not reset the
 * state, so one object gives one digest.
 */
#include "engine/digest.h"

#include <algorithm>
#include <cstring>

namespace zr {
namespace {

// bits must lie in 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

// Both hashes take the data in 64-byte blocks and end with 0x80, zeros and
// the length in bits in the last 8 bytes (little-endian for MD5, big-endian
// for SHA-1).
template <typename Hash>
void Feed(Hash& hash, uint8_t* buffer, size_t& buffered, uint64_t& length, const uint8_t* bytes, size_t count) {
  length += count;
  // A partly filled buffer is topped up first. With 60 bytes held and 10 arriving, take is 4, the
  // block is hashed and 6 bytes go on below; with 2 arriving the buffer holds 62 and nothing is
  // hashed yet.
  if (buffered != 0) {
    const size_t take = std::min<size_t>(64 - buffered, count);
    std::memcpy(buffer + buffered, bytes, take);
    buffered += take;
    bytes += take;
    count -= take;
    if (buffered < 64) return;
    hash(buffer);
    buffered = 0;
  }
  for (; count >= 64; bytes += 64, count -= 64) hash(bytes);
  // At most 63 bytes remain, so the buffer is never left full between calls and Pad has room for
  // its 0x80 byte.
  std::memcpy(buffer, bytes, count);
  buffered = count;
}

template <typename Hash>
void Pad(Hash& hash, uint8_t* buffer, size_t buffered, uint64_t length, bool bigEndian) {
  const uint64_t bits = length * 8;
  buffer[buffered++] = 0x80;
  // The length needs bytes 56 to 63. With 55 bytes held, the 0x80 makes 56 and one block is
  // enough; with 56 held it makes 57, so this block is closed with zeros and the length goes into
  // a second one.
  if (buffered > 56) {
    std::memset(buffer + buffered, 0, 64 - buffered);
    hash(buffer);
    buffered = 0;
  }
  std::memset(buffer + buffered, 0, 56 - buffered);
  for (int i = 0; i < 8; ++i)
    buffer[56 + i] = static_cast<uint8_t>(bits >> (bigEndian ? 56 - 8 * i : 8 * i));
  hash(buffer);
}

constexpr uint32_t kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(2^32 * |sin(i + 1)|)
constexpr uint32_t kMd5Constant[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::Block(const uint8_t* block) {
  uint32_t word[16];
  for (int i = 0; i < 16; ++i)
    word[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
              uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each group of 16 rounds uses every word once, in its own order: here i = 16, 17, 18 pick
      // words 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t next = d;
    d = c;
    c = b;
    // The sum needs the old a, so a is replaced only after this line.
    b = b + RotateLeft(a + f + kMd5Constant[i] + word[g], static_cast<int>(kMd5Shift[i]));
    a = next;
  }
  // The rounds worked on copies; adding them to the old state chains each block to the ones before
  // it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Update(const uint8_t* bytes, size_t count) {
  auto block = [this](const uint8_t* b) { Block(b); };
  Feed(block, buffer_, buffered_, length_, bytes, count);
}

std::string Md5::FinishHex() {
  auto block = [this](const uint8_t* b) { Block(b); };
  Pad(block, buffer_, buffered_, length_, false);
  uint8_t out[16];
  // Lowest byte of each word first: i = 5 takes state_[1] shifted right by 8.
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(state_[i / 4] >> (8 * (i % 4)));
  return Hex(out, sizeof out);
}

Sha1::Sha1() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0} {}

void Sha1::Block(const uint8_t* block) {
  uint32_t word[80];
  for (int i = 0; i < 16; ++i)
    word[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
              uint32_t(block[4 * i + 3]);
  // Stretches the 16 words of the block to 80, one per round. Without the rotation by 1 this would
  // be SHA-0, with other digests.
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
      // Majority of the three bits: 1, 1, 0 gives 1.
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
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

void Sha1::Update(const uint8_t* bytes, size_t count) {
  auto block = [this](const uint8_t* b) { Block(b); };
  Feed(block, buffer_, buffered_, length_, bytes, count);
}

std::string Sha1::FinishHex() {
  auto block = [this](const uint8_t* b) { Block(b); };
  Pad(block, buffer_, buffered_, length_, true);
  uint8_t out[20];
  // Highest byte of each word first: i = 5 takes state_[1] shifted right by 16.
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
  return Hex(out, sizeof out);
}

}  // namespace zr
