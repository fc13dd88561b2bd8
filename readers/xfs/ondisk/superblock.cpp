/*
 * Decodes a raw superblock, turns its version and feature words into layout switches, and tests
 * whether its sizes make sense. Parsing copies values as stored, so a damaged superblock can still
 * parse; the probe therefore runs both steps in order. The switches are set separately from stored
 * fields, without needing the raw sector again.
 */
#include "readers/xfs/ondisk/superblock.h"

using zr::be16;
using zr::be32;
using zr::be64;

bool ParseXfsSuperblock(zr::ByteSpan s, XfsSuperblock& out) {
  // The length test runs first, so every fixed offset below stays inside the span; on failure out
  // is left untouched.
  if (s.size() < kXfsSuperblockBytes || be32(s, 0) != 0x58465342) return false;  // "XFSB"
  out.blockSize = be32(s, 4);
  out.dataBlocks = be64(s, 8);
  out.rootInode = be64(s, 56);
  out.blocksPerGroup = be32(s, 84);
  out.groupCount = be32(s, 88);
  out.versionNumber = be16(s, 100);
  out.sectorSize = be16(s, 102);
  out.inodeSize = be16(s, 104);
  out.blockLog = s[120];
  out.sectorLog = s[121];
  out.inodeLog = s[122];
  out.inodesPerBlockLog = s[123];
  out.groupBlockLog = s[124];
  out.directoryBlockLog = s[192];
  out.features2 = be32(s, 200);
  // Needs versionNumber already set, since IsV5 reads it.
  out.incompat = out.IsV5() ? be32(s, 216) : 0;
  return true;
}

void SetXfsFeatures(uint16_t versionNumber, uint32_t features2, uint32_t incompat, XfsGeometry& g) {
  g.v5 = (versionNumber & 0x000F) == 5;
  // features2 is only meaningful when version bit 0x8000 says so.
  const bool features2Valid = (versionNumber & 0x8000) != 0;
  g.hasFileType = g.v5 ? (incompat & kXfsIncompatFileType) != 0
                       : features2Valid && (features2 & kXfsFeatures2FileType) != 0;
  g.bigTime = g.v5 && (incompat & kXfsIncompatBigTime) != 0;
  g.largeExtentCounts = g.v5 && (incompat & kXfsIncompatLargeExtentCounts) != 0;
  g.sparseInodes = g.v5 && (incompat & kXfsIncompatSparseInodes) != 0;
}

bool PlausibleXfsSuperblock(const XfsSuperblock& sb) {
  // The range test guards the shift: a damaged log of 32 or more would make it undefined. Log 9
  // requires size 512.
  if (sb.sectorLog < 9 || sb.sectorLog > 12 || sb.sectorSize != (1u << sb.sectorLog)) return false;
  if (sb.blockLog < 1 || sb.blockLog > 16 || sb.blockSize != (1u << sb.blockLog)) return false;
  if (sb.inodeLog < 8 || sb.inodeLog > 12 || sb.inodeSize != (1u << sb.inodeLog)) return false;
  // The sum is done in int, so it cannot wrap: 12 + 4 passes, 12 + 5 fails.
  return sb.blockLog + sb.directoryBlockLog <= 16;
}

namespace zr {
bool IsXfsSuperblock(std::span<const uint8_t> sector) {
  XfsSuperblock sb;
  return ParseXfsSuperblock(sector, sb) && PlausibleXfsSuperblock(sb);
}
}  // namespace zr
