#include "readers/fat/ondisk/boot_sector.h"

#include <cstring>

#include "engine/byte_order.h"
#include "readers/common/bpb.h"

namespace zr {

bool IsFat32BootSector(std::span<const uint8_t> s) {
  if (s.size() < 512) return false;
  if (s[0] == 0 || s[1] == 0 || s[2] != 0x90) return false;
  if (!PassesBpbSectorRule(s)) return false;
  return s[16] == 2 && le32(s, 44) == 2 && le16(s, 50) == 6 && le16(s, 48) == 1;
}

bool IsFat16BootSector(std::span<const uint8_t> s) {
  if (s.size() < 512) return false;
  if (s[0] == 0 || s[2] != 0x90) return false;
  if (!PassesBpbSectorRule(s)) return false;
  return s[16] == 2 && le16(s, 17) == 512 && le16(s, 14) != 0;
}

}  // namespace zr
