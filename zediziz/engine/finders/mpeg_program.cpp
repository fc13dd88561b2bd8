// MPEG program stream: packs of one fixed size, each starting 00 00 01 BA;
// the stream may end with the program end code 00 00 01 B9.
#include <cstring>

#include "zediziz/engine/finders/finders.h"

namespace zz {
namespace {
constexpr uint8_t kPack[4] = {0, 0, 1, 0xBA};
constexpr uint8_t kEnd[4] = {0, 0, 1, 0xB9};
}  // namespace

bool FindMpegProgram(FinderContext& c, SignatureRecord& r) {
  const uint64_t start = c.in.StartSector();
  // A walk from an earlier candidate claimed this sector, so a pack in mid-stream does not become
  // a second file.
  if (c.lists.mpegPack.count(start)) return false;
  const uint32_t sectorSize = c.in.SectorSize();
  const uint32_t searchBytes = 63 * sectorSize;
  const uint8_t* first = c.in.At(0, searchBytes);
  if (std::memcmp(first, kPack, 4) != 0) {
    r.SetFoundSize(0);
    return true;
  }
  uint64_t pack = 0;
  // The distance to the second pack code becomes the pack size; starting at 4 passes the first
  // code.
  for (uint32_t i = 4; i + 4 <= searchBytes; ++i)
    if (first[i] == 0 && std::memcmp(first + i, kPack, 4) == 0) {
      pack = i;
      break;
    }
  if (pack == 0) return false;

  uint64_t e = pack;
  while (c.Running() && e + pack <= kMaxFoundSize) {
    if (std::memcmp(c.in.At(e, 4), kPack, 4) != 0) break;
    // Claims are whole sectors: with 2048-byte packs and 512-byte sectors, e = 2048 claims start +
    // 4.
    if (e % sectorSize == 0) c.lists.mpegPack.insert(start + e / sectorSize);
    const bool endCode = std::memcmp(c.in.At(e + pack - 4, 4), kEnd, 4) == 0;
    e += pack;
    if (endCode) break;
  }
  // An end code standing after the last pack adds its four bytes: three 2048-byte packs give 6148.
  if (std::memcmp(c.in.At(e, 4), kEnd, 4) == 0) e += 4;
  r.SetFoundSize(Clamp32(e));
  return true;
}

}  // namespace zz
