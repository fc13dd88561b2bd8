// Windows programs and libraries (PE: EXE, DLL, SYS, EFI): the DOS header's
// "MZ" and, at the offset it holds at 0x3C, "PE\0\0", the file header
// (machine, sections at +6, optional header size at +20, flags at +22),
// the optional header (magic 0x10B for 32-bit, 0x20B for 64-bit; its data
// directories, of which entry 4, the certificate table, is a file offset
// and size) and the section table (40 bytes each: raw size at 16, raw
// offset at 20). The file ends with the last section's raw data or the
// certificate table, whichever lies further; data an installer appends
// past them (an overlay) is not described anywhere and is not kept.
#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint32_t kMaxSections = 96;

bool FindPe(FinderContext& c, Find& r) {
  const uint8_t* dos = c.in.At(0, 64);
  if (dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint32_t header = zr::le32(dos + 0x3C);
  if (header < 64 || header > (1u << 20) || header % 4 != 0) return false;
  uint8_t file[24];
  std::memcpy(file, c.in.At(header, 24), 24);
  if (std::memcmp(file, "PE\0\0", 4) != 0) return false;
  const uint16_t sections = zr::le16(file + 6), optionalSize = zr::le16(file + 20);
  if (sections == 0 || sections > kMaxSections || optionalSize < 96 || optionalSize > 4096) return false;
  uint8_t optional[256] = {};
  std::memcpy(optional, c.in.At(header + 24, std::min<uint32_t>(optionalSize, 256)), std::min<uint32_t>(optionalSize, 256));
  const uint16_t magic = zr::le16(optional);
  if (magic != 0x10B && magic != 0x20B) return false;
  const uint32_t directories = magic == 0x10B ? 96 : 112;  // where the data directories start
  const uint32_t directoryCount = zr::le32(optional + directories - 4);
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  const uint32_t headersSize = zr::le32(optional + 60);
  uint64_t end = std::max<uint64_t>(headersSize, header + 24 + optionalSize + 40ull * sections);
  const uint64_t table = header + 24ull + optionalSize;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* s = c.in.At(table + 40ull * i, 40);
    const uint32_t rawSize = zr::le32(s + 16), rawOffset = zr::le32(s + 20);
    if (rawSize == 0) continue;  // uninitialised data: nothing in the file
    const uint64_t sectionEnd = uint64_t{rawOffset} + rawSize;
    if (sectionEnd > limit) {
      r.Broken(std::min(end, limit));
      return true;
    }
    end = std::max(end, sectionEnd);
  }
  // The certificate table is addressed by file offset, unlike the others.
  if (directoryCount > 4 && directories + 40 <= std::min<uint32_t>(optionalSize, 256)) {
    const uint32_t offset = zr::le32(optional + directories + 32), size = zr::le32(optional + directories + 36);
    if (offset && size) {
      if (uint64_t{offset} + size > limit) {
        r.Broken(std::min(end, limit));
        return true;
      }
      end = std::max<uint64_t>(end, uint64_t{offset} + size);
    }
  }
  const uint16_t flags = zr::le16(file + 22);
  if (flags & 0x2000) r.extension = "dll";
  else if (zr::le16(optional + 68) == 10 || zr::le16(optional + 68) == 11 || zr::le16(optional + 68) == 12) r.extension = "efi";
  r.Measured(end);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kPeSignatures[] = {{"MZ"sv, 0}};
}  // namespace

extern const Format kPeFormat{kFinderPe, "Windows program", FindPe, kPeSignatures};

}  // namespace carving
