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
    uint64_t size = zr::be32(header);
    // Size 1 announces a 64-bit size after the type (cameras write it even
    // for small files); 0 means "to the end of the file", which is not
    // known; other sizes below 8 cannot hold the atom's own header.
    if (size == 1) size = zr::be64(c.in.At(offset + 8, 8));
    if (size < 8 || (zr::be32(c.in.At(offset, 4)) == 1 && size < 16)) break;
    if (c.in.StartSector() + offset / sectorSize + size / sectorSize > total) break;
    if (offset + size > kMaxFoundSize) break;
    offset += size;
  }
  r.SetFoundSize(static_cast<uint32_t>(offset));
  return true;
}

}  // namespace zz
