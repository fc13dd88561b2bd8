// Compound document (doc, xls, ppt, msg and the rest). Header: sector shift
// at 0x1E (9: 512-byte sectors, 12: 4096), number of allocation-table
// sectors at 0x2C, first directory sector at 0x30, first extra table-list
// sector at 0x44 and their count at 0x48, the first 109 table sector numbers
// at 0x4C. Sector n of the file lies at (n + 1) << shift. Each table sector
// holds one u32 per sector: the next in its chain, or FREE (0xFFFFFFFF),
// END (0xFFFFFFFE), a table sector (0xFFFFFFFD) or a list sector
// (0xFFFFFFFC). The file ends after the last sector the table does not
// mark free. Directory entries are 128 bytes with a UTF-16 name first; the
// streams name the application.
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {
constexpr uint32_t kFree = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kMaxTableSectors = 1u << 16;  // 512 MiB of 512-byte sectors, 32 GiB of 4 KiB ones

bool NameIs(const uint8_t* entry, const char* ascii) {
  const uint16_t bytes = zr::le16(entry + 64);
  const size_t n = std::strlen(ascii);
  if (bytes != 2 * (n + 1)) return false;
  for (size_t i = 0; i < n; ++i)
    if (entry[2 * i] != static_cast<uint8_t>(ascii[i]) || entry[2 * i + 1] != 0) return false;
  return true;
}
bool NameBegins(const uint8_t* entry, const char* ascii) {
  for (size_t i = 0; ascii[i]; ++i)
    if (entry[2 * i] != static_cast<uint8_t>(ascii[i]) || entry[2 * i + 1] != 0) return false;
  return true;
}
}  // namespace

bool FindCompound(FinderContext& c, Find& r) {
  const uint8_t* header = c.in.At(0, 512);
  const uint16_t shift = zr::le16(header + 0x1E);
  if (zr::le16(header + 0x1C) != 0xFFFE || (shift != 9 && shift != 12)) return false;
  const uint32_t sector = 1u << shift;
  const uint32_t tableSectors = zr::le32(header + 0x2C);
  const uint32_t directoryStart = zr::le32(header + 0x30);
  uint32_t listSector = zr::le32(header + 0x44);
  const uint32_t listCount = zr::le32(header + 0x48);
  if (tableSectors == 0 || tableSectors > kMaxTableSectors) return false;
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  auto offsetOf = [&](uint64_t n) { return (n + 1) << shift; };

  // The table sectors' numbers: 109 in the header, the rest in list sectors.
  std::vector<uint32_t> tables;
  tables.reserve(tableSectors);
  for (uint32_t i = 0; i < 109 && tables.size() < tableSectors; ++i) tables.push_back(zr::le32(header + 0x4C + 4 * i));
  std::unordered_set<uint32_t> seen;
  for (uint32_t n = 0; n < listCount && tables.size() < tableSectors && c.Running(); ++n) {
    if (listSector >= 0xFFFFFFFA || !seen.insert(listSector).second || offsetOf(listSector) + sector > limit)
      return false;
    const uint8_t* list = c.in.At(offsetOf(listSector), sector);
    const uint32_t perList = sector / 4 - 1;
    for (uint32_t i = 0; i < perList && tables.size() < tableSectors; ++i) tables.push_back(zr::le32(list + 4 * i));
    listSector = zr::le32(list + 4 * perList);
  }
  if (tables.size() < tableSectors) return false;

  // The last sector in use, and the directory chain.
  uint64_t lastUsed = 0;
  bool any = false;
  for (uint32_t t = 0; t < tableSectors && c.Running(); ++t) {
    if (tables[t] >= 0xFFFFFFFA || offsetOf(tables[t]) + sector > limit) return false;
    const uint8_t* table = c.in.At(offsetOf(tables[t]), sector);
    for (uint32_t i = sector / 4; i-- > 0;) {
      if (zr::le32(table + 4 * i) == kFree) continue;
      const uint64_t n = uint64_t{t} * (sector / 4) + i;
      if (!any || n > lastUsed) lastUsed = n;
      any = true;
      break;
    }
  }
  if (!c.Running()) return false;
  if (!any) {
    // A table that marks nothing in use, not even itself: damaged. The
    // default size, not exact.
    r.Unknown();
    return true;
  }
  const uint64_t size = offsetOf(lastUsed + 1);
  if (size > limit) return false;

  // Name it by its streams, following the directory chain.
  auto nextOf = [&](uint32_t n) -> uint32_t {
    const uint64_t t = n / (sector / 4);
    if (t >= tables.size()) return kEndOfChain;
    return zr::le32(c.in.At(offsetOf(tables[t]) + 4ull * (n % (sector / 4)), 4));
  };
  const char* extension = nullptr;
  bool root = false;
  seen.clear();
  uint32_t d = directoryStart;
  for (int steps = 0; steps < 4096 && d < 0xFFFFFFFA && offsetOf(d) + sector <= size && !extension; ++steps) {
    if (!seen.insert(d).second) break;
    const uint8_t* dir = c.in.At(offsetOf(d), sector);
    std::vector<uint8_t> copy(dir, dir + sector);
    for (uint32_t e = 0; e + 128 <= sector && !extension; e += 128) {
      const uint8_t* entry = copy.data() + e;
      if (steps == 0 && e == 0) root = NameIs(entry, "Root Entry") || NameBegins(entry, "R");
      if (NameIs(entry, "WordDocument")) extension = "doc";
      else if (NameIs(entry, "Workbook") || NameIs(entry, "Book")) extension = "xls";
      else if (NameIs(entry, "PowerPoint Document")) extension = "ppt";
      else if (NameIs(entry, "VisioDocument")) extension = "vsd";
      else if (NameBegins(entry, "__substg1.0_")) extension = "msg";
      else if (NameIs(entry, "MatOST")) extension = "pub";
    }
    d = nextOf(d);
  }
  if (!root) return false;
  if (extension) r.extension = extension;
  SetExact(r, size);
  return true;
}

}  // namespace carving

namespace carving {
namespace {
using namespace std::string_view_literals;
constexpr Signature CompoundSignatures[] = {{"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, 0}};
}  // namespace
extern const Format kCompoundFormat{kFinderCompound, "Compound document", FindCompound, CompoundSignatures};
}  // namespace carving
