// Compound document (OLE2: doc, xls, ppt). Header: number of allocation
// table sectors at 0x2C, first directory sector at 0x30. Each allocation
// sector maps 128 sectors of 512 bytes. Directory entries are 128 bytes
// with a UTF-16 name first: "Root Entry", then e.g. "WordDocument" (Word)
// or "Workbook" (Excel).
#include <cstring>

#include "engine/byte_order.h"
#include "zediziz/engine/finders/finders.h"

namespace zz {
namespace {
bool NameBegins(const uint8_t* entry, const char* ascii) {
  for (size_t i = 0; ascii[i]; ++i)
    if (entry[2 * i] != static_cast<uint8_t>(ascii[i]) || entry[2 * i + 1] != 0) return false;
  return true;
}
}  // namespace

bool FindCompound(FinderContext& c, SignatureRecord& r) {
  const uint32_t sectorSize = c.in.SectorSize();
  const uint8_t* header = c.in.At(0, 0x34);
  const uint64_t tableSectors = zr::le32(header + 0x2C);
  const uint64_t directorySector = zr::le32(header + 0x30);
  // Sizes that cannot be expressed in the record mean a damaged header.
  const uint64_t size = uint64_t{sectorSize} * (tableSectors * 128 + 1);
  const uint64_t skip = uint64_t{sectorSize} * (directorySector + 2);
  if (size > kMaxFoundSize || skip > kMaxFoundSize) return false;

  const uint8_t* directory = c.in.At((directorySector + 1) * sectorSize, 512);
  if (!NameBegins(directory, "Root")) return false;
  const char* extension = "ppt";
  for (int i = 0; i < 4 && i * 128 + 128 <= static_cast<int>(std::min<uint32_t>(sectorSize, 512)); ++i) {
    const uint8_t* entry = directory + i * 128;
    if (NameBegins(entry, "Word")) { extension = "doc"; break; }
    if (NameBegins(entry, "Work")) { extension = "xls"; break; }
  }
  r.SetExtension(extension);
  r.SetFoundSize(static_cast<uint32_t>(size));
  r.SetSkipSize(static_cast<uint32_t>(skip));
  r.SetSizeExact(1);
  return true;
}

}  // namespace zz
