// SHA-256, SHA-1 and MD5 against the published test vectors (FIPS 180-4
// examples, RFC 1321 appendix A.5), whole and fed in pieces that straddle the
// 64-byte blocks and the padding boundary.
#include <gtest/gtest.h>

#include <string>

#include "engine/md5.h"
#include "engine/sha1.h"
#include "engine/sha256.h"

namespace {

struct Vector {
  std::string input;
  const char* sha256;
  const char* md5;
};

// The order matters: the SHA-1 test pairs entry i here with entry i of its own array. The 56-byte
// input leaves no room in its 64-byte block for the padding (0x80 and an 8-byte length), so it
// needs a second block.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650",
     "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73",
     "c3fcd3d76192e4007dfb496cca67e13b"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "8215ef0796a20bcaaae116d3876c664a"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e", "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "7707d6ae4e027c70eea2a935c2296f21"},
};

// Hashes the input in calls of at most piece bytes and returns the digest as hex text. The piece
// must not be zero, or the loop would never advance. An empty input makes no Update call, so Final
// then runs on a fresh digest.
template <typename Digest>
std::string HexOf(const std::string& input, size_t piece) {
  Digest digest;
  // The last piece is cut to what is left: 80 bytes in pieces of 55 go in as 55 and 25.
  for (size_t at = 0; at < input.size(); at += piece)
    digest.Update(reinterpret_cast<const uint8_t*>(input.data()) + at, std::min(piece, input.size() - at));
  const auto bytes = digest.Final();
  return zr::HexDigits(bytes.data(), bytes.size());
}

TEST(Digest, StandardVectorsWholeAndInPieces) {
  for (const Vector& vector : kVectors) {
    // 1 << 30 exceeds every input, so that run makes at most one call. 55 bytes is the longest
    // message whose padding fits in one block, 64 fills a block exactly and 65 carries one byte
    // into the next.
    for (size_t piece : {size_t(1) << 30, size_t(1), size_t(7), size_t(55), size_t(64), size_t(65)}) {
      if (piece < 64 && vector.input.size() > 100000) continue;  // a million one-byte calls prove nothing more
      EXPECT_EQ(HexOf<zr::Sha256>(vector.input, piece), vector.sha256) << vector.input.size() << " bytes, " << piece;
      EXPECT_EQ(HexOf<zr::Md5>(vector.input, piece), vector.md5) << vector.input.size() << " bytes, " << piece;
    }
  }
}

// SHA-1 of the same inputs (it checks the SHA-1 an E01 stores).
TEST(Digest, Sha1VectorsWholeAndInPieces) {
  const char* const sha1[] = {"da39a3ee5e6b4b0d3255bfef95601890afd80709", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8",
                              "a9993e364706816aba3e25717850c26c9cd0d89d", "c12252ceda8be8994d5fa0290a47231c1d16aae3",
                              "32d10c7b8cf96570ca04ce37f2a19d84240d3a89", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
                              "50abf5706a150990a08b2c5ea40fa0e585554732", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"};
  // An input added without its SHA-1 stops the build here; the loop below would otherwise read
  // past the end of the array.
  static_assert(std::size(sha1) == std::size(kVectors));
  for (size_t i = 0; i < std::size(kVectors); ++i)
    for (size_t piece : {size_t(1) << 30, size_t(1), size_t(7), size_t(55), size_t(64), size_t(65)}) {
      if (piece < 64 && kVectors[i].input.size() > 100000) continue;
      EXPECT_EQ(HexOf<zr::Sha1>(kVectors[i].input, piece), sha1[i]) << kVectors[i].input.size() << " bytes, " << piece;
    }
}

}  // namespace
