// MPEG program stream (MPEG-1 system stream and MPEG-2 program stream, as
// in .mpg and DVD .vob): a sequence of packs, each a pack header 00 00 01 BA
// (12 bytes for MPEG-1, 14 plus stuffing for MPEG-2) followed by packets
// 00 00 01 xx (xx >= BB) with a big-endian u16 length after their code.
// The stream ends with the end code 00 00 01 B9. One find per stream: the
// walk follows every pack to the end code, and the scan skips the stream.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {
// Length of the pack header at p, or 0 when it is not one.
uint32_t PackHeader(const uint8_t* p) {
  if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA) return 0;
  if ((p[4] & 0xC0) == 0x40) return 14 + (p[13] & 7);  // MPEG-2
  if ((p[4] & 0xF0) == 0x20) return 12;                // MPEG-1
  return 0;
}
}  // namespace

bool FindMpegProgram(FinderContext& c, Find& r) {
  const uint64_t start = c.in.StartSector();
  if (c.lists.mpegPack.count(start)) return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint32_t sectorSize = c.in.SectorSize();
  if (PackHeader(c.in.At(0, 20)) == 0) return false;

  uint64_t e = 0;
  uint64_t packs = 0;
  bool ended = false;
  while (c.Running() && e + 20 <= limit) {
    const uint8_t* p = c.in.At(e, 20);
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) break;
    const uint8_t code = p[3];
    if (code == 0xB9) {
      e += 4;
      ended = true;
      break;
    }
    if (code == 0xBA) {
      const uint32_t length = PackHeader(p);
      if (length == 0) break;
      if (e % sectorSize == 0 && e != 0 && c.lists.mpegPack.size() < (1u << 20))
        c.lists.mpegPack.insert(start + e / sectorSize);
      ++packs;
      e += length;
    } else if (code >= 0xBB) {
      e += 6ull + zr::be16(p + 4);
    } else {
      break;
    }
  }
  if (e > limit) e = limit;
  if (packs < 2 && !ended) return false;
  if (ended) {
    SetExact(r, e);
  } else {
    // No end code: cut short, or a stream whose writer left it out.
    r.Estimate(static_cast<uint32_t>(e));
  }
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature MpegProgramSignatures[] = {{"\x00\x00\x01\xba"sv, 0}};
}  // namespace
extern const Format kMpegProgramFormat{kFinderMpegProgram, "MPEG program stream", FindMpegProgram, MpegProgramSignatures};
}  // namespace carving
