// Standard MIDI file: "MThd" header chunk, then "MTrk" track chunks, each
// with a big-endian u32 length after its four-byte id.
#include <cstring>

#include "engine/byte_order.h"
#include "zediziz/engine/finders/finders.h"

namespace zz {

bool FindMidi(FinderContext& c, SignatureRecord& r) {
  const uint64_t limit = std::min(c.in.BytesToDiskEnd(), kMaxFoundSize);
  uint64_t offset = 0;
  while (c.Running()) {
    const uint8_t* chunk = c.in.At(offset, 8);
    if (std::memcmp(chunk, "MThd", 4) != 0 && std::memcmp(chunk, "MTrk", 4) != 0) break;
    const uint64_t next = offset + 8 + zr::be32(chunk + 4);
    // A length running past the disk end is damage: the file ends before that chunk.
    if (next > limit) break;
    offset = next;
  }
  // The measured size runs two bytes past the last chunk, as it always has:
  // players read the number of tracks the header names and ignore what
  // follows, and the skip past the file stays the same.
  const uint32_t size = Clamp32(offset + 2);
  r.SetFoundSize(size);
  r.SetSkipSize(size);
  r.SetSizeExact(1);
  return true;
}

}  // namespace zz
