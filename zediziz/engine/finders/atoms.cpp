// QuickTime-family files (MP4, MOV, M4A, 3GP): a chain of top-level atoms,
// each a big-endian u32 size (header included) and a four-letter type.
#include "engine/byte_order.h"
#include "zediziz/engine/finders/finders.h"

namespace zz {
namespace {
bool LowerCaseType(const uint8_t* p) {
  for (int i = 4; i < 8; ++i)
    if (p[i] < 'a' || p[i] > 'z') return false;
  return true;
}
}  // namespace

bool FindAtoms(FinderContext& c, SignatureRecord& r) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint64_t total = c.in.TotalSectors();
  uint64_t offset = 0;
  while (c.Running()) {
    const uint8_t* header = c.in.At(offset, 8);
    if (!LowerCaseType(header)) break;
    const uint64_t size = zr::be32(header);
    // Size 1 announces a 64-bit size and sizes below 8 cannot hold the atom's
    // own header: either way the chain cannot be followed safely.
    if (size < 8) break;
    if (c.in.StartSector() + offset / sectorSize + size / sectorSize > total) break;
    if (offset + size > kMaxFoundSize) break;
    offset += size;
  }
  r.SetFoundSize(static_cast<uint32_t>(offset));
  return true;
}

}  // namespace zz
