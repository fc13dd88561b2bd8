/*
 * Recognises an NTFS boot sector by fixed bytes, the shared BPB sector rule and fields that must
 * be filled in.
 */
#include "readers/ntfs/ondisk/boot_sector.h"

#include <cstring>

#include "engine/byte_order.h"
#include "readers/common/bpb.h"

namespace zr {

bool IsNtfsBootSector(std::span<const uint8_t> s) {
  if (s.size() < 512) return false;
  if (s[0] == 0 || s[1] == 0 || s[2] != 0x90) return false;
  if (le32(s, 0x20) != 0 || s[0x24] != 0x80 || s[0x25] != 0) return false;
  if (!PassesBpbSectorRule(s)) return false;
  if (s[0x40] == 0 || s[0x44] == 0) return false;
  // These hold the first clusters of $MFT and $MFTMirr, then the volume's sector count.
  for (size_t offset : {0x30, 0x38, 0x28}) {
    const uint64_t value = le64(s, offset);
    if (value == 0 || value == ~uint64_t{0}) return false;
  }
  return true;
}

}  // namespace zr
