// MNG animations and JNG pictures: PNG's chunk layout (BE u32 length, four
// letters, data, CRC-32) after their own 8-byte signatures (8A "MNG" 0D 0A
// 1A 0A, 8B "JNG" 0D 0A 1A 0A); an MNG ends with its "MEND" chunk, a JNG
// with "IEND". Every chunk's CRC is checked, so a walk never runs on
// through other data.
#include <cstring>
#include <vector>

#include <zlib.h>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

bool Letters(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (!((p[i] >= 'a' && p[i] <= 'z') || (p[i] >= 'A' && p[i] <= 'Z'))) return false;
  return true;
}

bool FindMng(FinderContext& c, Find& r) {
  static constexpr uint8_t kMng[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr uint8_t kJng[8] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const uint8_t* h = c.in.At(0, 8);
  const bool jng = std::memcmp(h, kJng, 8) == 0;
  if (!jng && std::memcmp(h, kMng, 8) != 0) return false;
  if (jng) r.extension = "jng";
  const char* last = jng ? "IEND" : "MEND";
  const uint64_t limit = SearchLimit(c, r, kMaxFoundSize);
  uint64_t at = 8;
  uint32_t chunks = 0;
  std::vector<uint8_t> data;
  while (at + 12 <= limit && chunks < (1u << 22) && c.Running()) {
    const uint8_t* k = c.in.At(at, 8);
    const uint64_t length = zr::be32(k);
    uint8_t type[4];
    std::memcpy(type, k + 4, 4);
    if (!Letters(type) || length > (1u << 31) || at + 12 + length > limit) break;
    // The CRC covers the type and the data, read in pieces.
    uLong crc = crc32(0, type, 4);
    for (uint64_t done = 0; done < length;) {
      const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length - done, 16384));
      crc = crc32(crc, c.in.At(at + 8 + done, piece), piece);
      done += piece;
    }
    if (zr::be32(c.in.At(at + 8 + length, 4)) != static_cast<uint32_t>(crc)) break;
    at += 12 + length;
    ++chunks;
    if (std::memcmp(type, last, 4) == 0) {
      r.Measured(at);
      return true;
    }
  }
  if (chunks == 0) return false;
  r.Broken(at);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kMngSignatures[] = {{"\x8AMNG\r\n\x1A\n"sv, 0}, {"\x8BJNG\r\n\x1A\n"sv, 0}};
}  // namespace

extern const Format kMngFormat{kFinderMng, "MNG animation or JNG picture", FindMng, kMngSignatures};

}  // namespace carving
