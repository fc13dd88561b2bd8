// MPEG transport streams (TS, M2TS/MTS): 188-byte packets that each start
// with the sync byte 0x47, or 192-byte packets of a 4-byte time code and
// such a packet (camcorders' M2TS). The stream ends with the last packet
// whose sync byte is in its place; nothing marks its end.
#include <cstring>

#include "carving/format.h"

namespace carving {
namespace {

// A stream must show this many packets in a row before it is one.
constexpr uint32_t kMinPackets = 16;

bool FindTransport(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 8);
  uint32_t packet = 0, sync = 0;
  if (h[0] == 0x47) packet = 188, sync = 0;
  else if (h[4] == 0x47) packet = 192, sync = 4;
  else return false;
  // Most candidates are any sector whose first byte is 0x47: two more sync
  // bytes in place before reading further.
  const uint8_t* first = c.in.At(0, 3 * 192 + 8);
  if (first[packet + sync] != 0x47 || first[2 * packet + sync] != 0x47) return false;
  if (packet == 192) r.extension = "m2ts";
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint32_t window = 32 * c.in.SectorSize();
  uint64_t packets = 0;
  uint64_t at = 0;
  while (at + packet <= limit && c.Running()) {
    const uint8_t* p = c.in.At(at, window);
    const uint64_t reach = std::min<uint64_t>(window, limit - at) / packet * packet;
    if (reach == 0) break;
    uint64_t i = 0;
    while (i < reach && p[i + sync] == 0x47 && (p[i + sync + 1] & 0x80) == 0) i += packet;
    packets += i / packet;
    at += i;
    if (i < reach) break;
  }
  if (packets < kMinPackets) return false;
  r.Measured(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kTransportSignatures[] = {{"\x47"sv, 0}, {"\x47"sv, 4}};
}  // namespace

extern const Format kTransportFormat{kFinderTransport, "MPEG transport stream", FindTransport, kTransportSignatures};

}  // namespace carving
