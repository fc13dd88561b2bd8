/*
 * Tests two boot sector size fields by divisibility alone, rejecting at the first failure.
 */
#include "readers/common/bpb.h"

#include <cstring>

#include "engine/byte_order.h"

namespace zr {

bool PassesBpbSectorRule(std::span<const uint8_t> s) {
  // Offset 13 is the last byte read below.
  if (s.size() < 14) return false;
  const uint16_t bytesPerSector = le16(s, 11);
  if (bytesPerSector != 0) {
    if (bytesPerSector % 512 != 0) return false;
    const uint32_t multiple = bytesPerSector / 512;
    // 1536 gives 3 and fails; 3072 gives 6 and passes.
    if (multiple != 1 && multiple % 2 != 0) return false;
  }
  const uint8_t sectorsPerCluster = s[13];
  return sectorsPerCluster != 0 && (sectorsPerCluster == 1 || sectorsPerCluster % 2 == 0);
}

}  // namespace zr
