// Sony Wave64 (W64): RIFF with 64-bit sizes and GUIDs for chunk ids. The
// file starts with the "riff" GUID (72 69 66 66 2E 91 CF 11 A5 D6 28 DB 04
// C1 00 00), the whole file's LE u64 size at 16 and the "wave" GUID at 24;
// chunks follow, each a GUID and a LE u64 size that counts its 24-byte
// header, padded to eight bytes.
#include <cstring>

#include "engine/byte_order.h"
#include "carving/format.h"

namespace carving {
namespace {

constexpr uint8_t kRiff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0};
constexpr uint8_t kWave[16] = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

bool FindWave64(FinderContext& c, Find& r) {
  const uint8_t* h = c.in.At(0, 40);
  if (std::memcmp(h, kRiff, 16) != 0 || std::memcmp(h + 24, kWave, 16) != 0) return false;
  const uint64_t size = zr::le64(h + 16);
  if (size < 40 || size > SearchLimit(c, r, kMaxFoundSize)) return false;
  uint64_t at = 40;
  for (uint32_t chunks = 0; at + 24 <= size && chunks < 4096 && c.Running(); ++chunks) {
    const uint64_t chunk = zr::le64(c.in.At(at + 16, 8));
    if (chunk < 24 || chunk > size - at) {
      r.Broken(size);
      return true;
    }
    at += (chunk + 7) / 8 * 8;
  }
  r.Measured(size);
  return true;
}

using namespace std::string_view_literals;
constexpr Signature kWave64Signatures[] = {{"riff\x2E\x91\xCF\x11"sv, 0}};
}  // namespace

extern const Format kWave64Format{kFinderWave64, "Wave64 audio", FindWave64, kWave64Signatures};

}  // namespace carving
