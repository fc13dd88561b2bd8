// JPEG: SOI FF D8, then marker segments (FF xx + big-endian length that
// counts itself) up to the start of scan FF DA; entropy-coded data follow
// until the end-of-image marker FF D9. Only a baseline frame (FF C0) is
// measured: a start of scan before it (progressive FF C2 and the rest) is
// refused.
#include <cstring>

#include "engine/byte_order.h"
#include "zediziz/engine/finders/finders.h"

namespace zz {

bool FindJpeg(FinderContext& c, SignatureRecord& r) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint64_t diskBytes = c.in.BytesToDiskEnd();
  const uint8_t* h = c.in.At(0, 6);
  if (h[2] != 0xFF || h[3] == 0x00 || h[3] == 0xFF) return false;

  uint64_t position = 2;
  uint64_t length = zr::be16(h + 4);
  bool frame = false;
  uint64_t width = 0, height = 0, scanData = 0;
  while (c.Running()) {
    const uint8_t* m = c.in.At(position, 9);
    if (m[0] != 0xFF || m[1] == 0x00 || m[1] == 0xFF) return false;
    length = zr::be16(m + 2);
    if (m[1] == 0xC0) {
      frame = true;
      height = zr::be16(m + 5);
      width = zr::be16(m + 7);
    } else if (m[1] == 0xDA) {
      if (!frame) return false;
      scanData = position + length + 2;
      break;
    }
    if (length == 0) break;
    position += length + 2;
    // Segments can only reach the disk end by damage.
    if (position >= diskBytes || position > kMaxFoundSize) return false;
  }
  if (scanData == 0) {
    if (!c.Running()) return false;
    scanData = position;  // a zero-length segment ended the walk
  }

  // Estimated size of the compressed picture, in sectors: 1.5 bytes per pixel.
  const uint64_t estimate = (width * height * 3 / 2) / sectorSize;
  const uint64_t searchLimit = estimate * 3 / 4 + 63;
  const uint64_t total = c.in.TotalSectors();
  const uint64_t start = c.in.StartSector();
  uint64_t sector = scanData / sectorSize;  // relative to the start
  for (uint64_t searched = 0; searched < searchLimit && c.Running(); searched += 63, sector += 63) {
    if (start + sector + 63 > total) break;
    const uint8_t* block = c.in.At(sector * sectorSize, 64 * sectorSize);
    const uint64_t blockStart = sector * sectorSize;
    const uint32_t first = blockStart < scanData ? static_cast<uint32_t>(scanData - blockStart) : 0;
    const uint32_t bytes = 64 * sectorSize;
    for (uint32_t i = first; i + 1 < bytes; ++i) {
      const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(block + i, 0xFF, bytes - 1 - i));
      if (!hit) break;
      i = static_cast<uint32_t>(hit - block);
      if (block[i + 1] == 0xD9) {
        const uint64_t end = blockStart + i + 2;
        if (end > kMaxFoundSize) break;
        r.SetFoundSize(static_cast<uint32_t>(end));
        r.SetSkipSize(static_cast<uint32_t>(end));
        r.SetSizeExact(1);
        return true;
      }
    }
  }
  uint64_t size = (scanData / sectorSize + estimate) * sectorSize;
  if (start + scanData / sectorSize + estimate > total) size = (total - start - 1) * sectorSize;
  r.SetFoundSize(Clamp32(size));
  return true;
}

}  // namespace zz
