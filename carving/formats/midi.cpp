// Standard MIDI file: "MThd" header chunk (length 6: format, number of
// tracks, division), then the tracks, each an "MTrk" chunk with a
// big-endian u32 length after its id. The file ends after the last track
// the header counts; other chunk types between tracks are passed over.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {

bool FindMidi(FinderContext& c, Find& r) {
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint8_t* head = c.in.At(0, 14);
  if (std::memcmp(head, "MThd", 4) != 0) return false;
  const uint32_t headerLength = zr::be32(head + 4);
  const uint16_t format = zr::be16(head + 8), tracks = zr::be16(head + 10);
  if (headerLength < 6 || headerLength > 64 || format > 2 || tracks == 0) return false;
  uint64_t offset = 8 + headerLength;
  uint32_t seen = 0;
  while (c.Running() && seen < tracks) {
    const uint8_t* chunk = c.in.At(offset, 8);
    bool printable = true;
    for (int i = 0; i < 4; ++i) printable = printable && chunk[i] >= 0x20 && chunk[i] < 0x7F;
    if (!printable) break;
    const uint64_t next = offset + 8 + zr::be32(chunk + 4);
    // A length running past the disk end is damage: the file ends before that chunk.
    if (next > limit) break;
    if (std::memcmp(chunk, "MTrk", 4) == 0) ++seen;
    offset = next;
  }
  if (seen == 0) return false;
  if (seen < tracks) {
    // Cut short: what was walked, not exact.
    r.Estimate(static_cast<uint32_t>(offset));
    return true;
  }
  SetExact(r, offset);
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature MidiSignatures[] = {{"MThd"sv, 0}};
}  // namespace
extern const Format kMidiFormat{kFinderMidi, "MIDI sequence", FindMidi, MidiSignatures};
}  // namespace carving
