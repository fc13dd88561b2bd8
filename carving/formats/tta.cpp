// True Audio (TTA): "TTA1", the format (1 or 2), channels, bits per sample,
// sample rate and samples per channel (LE, at 4, 6, 8, 10 and 14) and a
// header CRC (22 bytes in all); then a seek table of one LE u32 size per
// frame and its CRC; then the frames. A frame holds rate x 256 / 245
// samples, so the header gives the frame count and the table their sizes.
// An APEv2 tag may follow the frames.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool FindTta(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 22);
  if (std::memcmp(h, "TTA1", 4) != 0) return false;
  const uint16_t format = zr::le16(h + 4), channels = zr::le16(h + 6), bits = zr::le16(h + 8);
  const uint64_t rate = zr::le32(h + 10), samples = zr::le32(h + 14);
  if ((format != 1 && format != 2) || channels == 0 || channels > 32 || bits == 0 || bits > 32 || rate < 1000 ||
      rate > 768000 || samples == 0)
    return false;
  const uint64_t frameSamples = rate * 256 / 245;
  const uint64_t frames = (samples + frameSamples - 1) / frameSamples;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t end = 22 + 4 * frames + 4;
  if (end > limit) return false;
  for (uint64_t i = 0; i < frames && c.Running(); ++i) end += zr::le32(c.in.At(22 + 4 * i, 4));
  if (end > limit) {
    r.Broken(limit);
    return true;
  }
  // An APEv2 tag after the frames: its header (flag bit 29) states the
  // length of its items and its footer.
  const uint8_t* tag = c.in.At(end, 32);
  if (std::memcmp(tag, "APETAGEX", 8) == 0 && (zr::le32(tag + 20) & (1u << 29)) && end + 32 + zr::le32(tag + 12) <= limit)
    end += 32 + zr::le32(tag + 12);
  r.Measured(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kTtaSignatures[] = {{"TTA1"sv, 0}};
}  // namespace

extern const Format kTtaFormat{kFinderTta, "True Audio", FindTta, kTtaSignatures};

}  // namespace carving
