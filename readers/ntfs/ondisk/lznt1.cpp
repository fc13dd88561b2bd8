/*
 * Unpacks a chain of LZNT1 chunks into a buffer the caller has sized. Lznt1Decompress walks the
 * headers, checks each chunk against the input left and the room in the output, and copies stored
 * chunks itself while DecodeChunk expands the compressed ones. Back-references reach only into
 * their own chunk.
 */
#include "readers/ntfs/ondisk/lznt1.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zr {

namespace {

constexpr size_t kChunkBytes = 4096;

// One compressed chunk into `out` (at most 4096 bytes); why not, on damage.
const char* DecodeChunk(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) {
  size_t i = 0, o = 0;
  while (i < inLength) {
    // Each tag byte governs up to eight items, lowest bit first: 0 is a literal byte, 1 a two-byte
    // back-reference.
    const uint8_t tags = in[i++];
    for (int bit = 0; bit < 8 && i < inLength; ++bit) {
      if (!(tags & (1u << bit))) {
        if (o >= outLength) return "a literal past the chunk's end";
        out[o++] = in[i++];
        continue;
      }
      if (i + 2 > inLength) return "a back-reference cut short";
      if (o == 0) return "a back-reference before any byte";
      const uint16_t token = static_cast<uint16_t>(in[i] | in[i + 1] << 8);
      i += 2;
      // The split between offset and length moves with the position: the
      // further into the chunk, the more bits the offset takes.
      unsigned offsetBits = 4;
      // Up to 16 bytes written leave 4 offset bits and 12 length bits; the 17th byte makes it 5
      // and 11, and near the chunk's end it is 12 and 4.
      for (size_t p = o - 1; p >= 0x10; p >>= 1) ++offsetBits;
      const unsigned lengthBits = 16 - offsetBits;
      // Distances are stored less 1 and lengths less 3. After one byte, token 0x0003 means back 1,
      // count 6, which repeats that byte six times.
      const size_t back = (token >> lengthBits) + 1u;
      const size_t count = (token & ((1u << lengthBits) - 1)) + 3u;
      if (back > o) return "a back-reference before the chunk's start";
      if (count > outLength - o) return "a back-reference past the chunk's end";
      // Overlapping copies repeat the bytes just written.
      for (size_t k = 0; k < count; ++k, ++o) out[o] = out[o - back];
    }
  }
  return nullptr;
}

}  // namespace

NtfsCheck Lznt1Decompress(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* decoded) {
  if (decoded) *decoded = out.size();
  size_t i = 0;
  const size_t chunks = out.size() / kChunkBytes + (out.size() % kChunkBytes ? 1 : 0);
  for (size_t chunk = 0; i + 2 <= in.size(); ++chunk) {
    const uint16_t header = static_cast<uint16_t>(in[i] | in[i + 1] << 8);
    // A zero header ends the chain early, and the output no chunk reached counts as decoded.
    if (header == 0) {
      if (decoded) *decoded = out.size();
      return {};
    }
    i += 2;
    // The low 12 bits hold the data length less 1, without the header, giving 1 to 4096 bytes.
    const size_t length = (header & 0x0FFF) + 1u;
    // Should this chunk be refused, what it and those after it hold is lost.
    if (decoded) *decoded = std::min(out.size(), chunk * kChunkBytes);
    const std::string where = "chunk " + std::to_string(chunk) + " (header " + NtfsHex(header) + ")";
    if (length > in.size() - i)
      return NtfsCheck::Refused(where + ": " + std::to_string(length) + " bytes, " + std::to_string(in.size() - i) +
                                " left in the unit");
    if (chunk >= chunks) return NtfsCheck::Refused(where + ": past the " + std::to_string(chunks) + " chunks of the unit");
    const size_t at = chunk * kChunkBytes;
    // The last chunk has less room when the output is no multiple of 4096.
    const size_t room = std::min(kChunkBytes, out.size() - at);
    if (header & 0x8000) {
      if (const char* why = DecodeChunk(in.data() + i, length, out.data() + at, room))
        return NtfsCheck::Refused(where + ": " + why);
    } else {
      if (length > room)
        return NtfsCheck::Refused(where + ": stored " + std::to_string(length) + " bytes, room for " +
                                  std::to_string(room));
      std::memcpy(out.data() + at, in.data() + i, length);
    }
    i += length;
  }
  if (decoded) *decoded = out.size();
  return {};
}

}  // namespace zr
