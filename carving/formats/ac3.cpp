// Dolby Digital (AC-3) and Dolby Digital Plus (E-AC-3) streams: frames that
// start with the sync word 0B 77. AC-3 (bit stream id up to 8 at byte 5)
// states the sample rate code and the frame size code at byte 4: the frame
// is 2 x (bit rate x 2) bytes at 48 kHz, 2 x (bit rate x 3) at 32 kHz and
// 2 x (bit rate x 1536 / 44.1 / 16, plus the code's low bit) at 44.1 kHz.
// E-AC-3 (bit stream id 11-16) states its frame size in words, less one, in
// the 11 bits after the sync word. The stream ends after the last frame
// whose next frame is in sync or that the bytes after end.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint32_t kBitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr uint32_t kMinFrames = 8;

// Bytes of the frame at p; 0 when p holds none.
uint32_t FrameSize(const uint8_t* p) {
  if (p[0] != 0x0B || p[1] != 0x77) return 0;
  const uint8_t bsid = p[5] >> 3;
  if (bsid <= 8) {
    const uint8_t fscod = p[4] >> 6, frmsizecod = p[4] & 0x3F;
    if (fscod == 3 || frmsizecod >= 38) return 0;
    const uint32_t rate = kBitRates[frmsizecod >> 1];
    if (fscod == 0) return rate * 4;
    if (fscod == 2) return rate * 6;
    return 2 * (rate * 1536 * 10 / 441 / 16 + (frmsizecod & 1));
  }
  if (bsid >= 11 && bsid <= 16) return 2 * (((uint32_t{p[2]} & 7) << 8 | p[3]) + 1);
  return 0;
}

bool FindAc3(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 0;
  uint32_t frames = 0;
  while (at + 8 <= limit && frames < (1u << 26) && c.Running()) {
    const uint32_t size = FrameSize(c.in.At(at, 8));
    if (size < 8 || at + size > limit) break;
    at += size;
    ++frames;
  }
  if (frames < kMinFrames) return false;
  if (FrameSize(c.in.At(0, 8)) && (c.in.At(0, 8)[5] >> 3) > 8) r.extension = "eac3";
  r.Measured(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kAc3Signatures[] = {{"\x0B\x77"sv, 0}};
}  // namespace

extern const Format kAc3Format{kFinderAc3, "Dolby Digital audio", FindAc3, kAc3Signatures};

}  // namespace carving
