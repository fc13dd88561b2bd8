// WavPack audio: blocks of "wvpk", a LE u32 size of the rest of the block
// (the block is size + 8 bytes), a version (0x402-0x410) at 8, the track
// and index numbers, the total samples (at 12), the block's first sample
// index (at 16) and its sample count (at 20). The file ends after the last
// block and the APEv2 tag that may follow it; the next bytes are no block.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindWavPack(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 0;
  uint32_t blocks = 0;
  while (at + 32 <= limit && blocks < (1u << 24) && c.Running()) {
    const uint8_t* b = c.in.At(at, 32);
    const uint32_t size = zr::le32(b + 4);
    const uint16_t version = zr::le16(b + 8);
    if (std::memcmp(b, "wvpk", 4) != 0 || version < 0x402 || version > 0x410 || size < 24 || size > (1u << 24))
      break;
    if (at + 8 + size > limit) {
      r.Broken(at);
      return true;
    }
    at += 8 + uint64_t{size};
    ++blocks;
  }
  if (blocks == 0) return false;
  // An APEv2 tag after the blocks (writers put the title there): its header
  // (flag bit 29) and the length it states of its items and its footer.
  const uint8_t* tag = c.in.At(at, 32);
  if (std::memcmp(tag, "APETAGEX", 8) == 0 && (zr::le32(tag + 20) & (1u << 29))) {
    const uint64_t length = zr::le32(tag + 12);
    if (at + 32 + length <= limit) at += 32 + length;
  }
  r.Measured(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kWavPackSignatures[] = {{"wvpk"sv, 0}};
}  // namespace

extern const Format kWavPackFormat{kFinderWavPack, "WavPack audio", FindWavPack, kWavPackSignatures};

}  // namespace carving
