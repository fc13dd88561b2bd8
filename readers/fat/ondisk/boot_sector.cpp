/*
 * Recognises FAT boot sectors by their fields and turns those fields into the layout that cluster
 * and FAT offsets are computed from. Decoding takes two steps: FatLayoutFields copies the raw
 * fields without judging them, then CompleteFatLayout checks them and derives the areas, entry
 * width and cluster count. ParseFatLayout joins the two steps. FatLayoutProblem repeats the same
 * refusals in words, so a limit changed in one must be changed in the other.
 */
#include "readers/fat/ondisk/boot_sector.h"

#include <algorithm>

#include "engine/byte_order.h"
#include "readers/common/bpb.h"

namespace zr {

// Stricter than ParseFatLayout, which takes other FAT counts and root clusters. The fixed backup
// sector 6 is also the distance the FAT32 probes step back from a backup copy to the volume's
// start.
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
  // Floppies and small cards (FAT12) carry 224 or 112 root entries, not 512,
  // and some formatters write a single FAT. A FAT32 boot sector has no root
  // area and no 16-bit FAT size, so it never passes here.
  return (s[16] == 1 || s[16] == 2) && le16(s, 17) != 0 && le16(s, 14) != 0 && le16(s, 22) != 0;
}

FatLayout FatLayoutFields(std::span<const uint8_t> s, bool fat32) {
  FatLayout l;
  // Too short a sector gives an all-zero layout, which CompleteFatLayout refuses for its sector
  // size.
  if (s.size() < 90) return l;
  l.bytesPerSector = le16(s, 11) ? le16(s, 11) : 512;
  l.sectorsPerCluster = s[13];
  l.reservedSectors = le16(s, 14);
  l.fatCount = s[16];
  if (fat32) {
    l.totalSectors = le32(s, 32);
    l.sectorsPerFat = le32(s, 36);
    // FAT32 cluster numbers have 28 bits; the top four are reserved and must not reach the range
    // check.
    l.rootCluster = le32(s, 44) & 0x0FFFFFFF;
    l.serial = le32(s, 67);
    l.entryBits = 32;
  } else {
    l.rootEntries = le16(s, 17);
    l.totalSectors = le16(s, 19) ? le16(s, 19) : le32(s, 32);
    l.sectorsPerFat = le16(s, 22);
    l.serial = le32(s, 39);
  }
  return l;
}

// A sector under 90 bytes leaves `l` untouched; any later refusal leaves it partly filled, so use
// it only after true.
bool ParseFatLayout(std::span<const uint8_t> s, bool fat32, FatLayout& l) {
  if (s.size() < 90) return false;
  l = FatLayoutFields(s, fat32);
  return CompleteFatLayout(l, fat32);
}

std::string FatLayoutProblem(const FatLayout& fields, bool fat32) {
  const auto n = [](uint64_t v) { return std::to_string(v); };
  const FatLayout& l = fields;
  if (l.bytesPerSector < 512 || l.bytesPerSector % 512 != 0)
    return "bytes per sector " + n(l.bytesPerSector) + ": not a multiple of 512";
  if (l.sectorsPerCluster == 0) return "sectors per cluster 0";
  if (l.ClusterBytes() > kMaxFatClusterBytes)
    return "cluster of " + n(l.ClusterBytes()) + " bytes: above the limit of " + n(kMaxFatClusterBytes);
  if (l.reservedSectors == 0) return "reserved sectors 0: the boot sector itself is reserved";
  if (l.fatCount == 0) return "number of FATs 0";
  if (l.sectorsPerFat == 0) return "sectors per FAT 0";
  if (l.totalSectors == 0) return "total sectors 0";
  const uint64_t fatEnd = l.reservedSectors + uint64_t(l.fatCount) * l.sectorsPerFat;
  if (fatEnd >= l.totalSectors)
    return "sectors per FAT " + n(l.sectorsPerFat) + ": " + n(l.fatCount) + " FAT(s) from sector " +
           n(l.reservedSectors) + " end at sector " + n(fatEnd) + ", past the volume's " + n(l.totalSectors) +
           " sectors";
  const uint64_t rootEnd = fatEnd + (uint64_t(l.rootEntries) * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
  if (rootEnd >= l.totalSectors)
    return "root entries " + n(l.rootEntries) + ": the root area ends at sector " + n(rootEnd) +
           ", past the volume's " + n(l.totalSectors) + " sectors";
  // Completed on a copy, since `fields` is const. The test below needs clusterCount to arrive as
  // 0, as FatLayoutFields leaves it.
  FatLayout complete = l;
  if (!CompleteFatLayout(complete, fat32)) {
    // The cluster count is set before the root cluster is checked.
    if (complete.clusterCount != 0)
      return "root cluster " + n(l.rootCluster) + ": outside the cluster range 2.." + n(complete.MaxCluster());
    return "no cluster fits between sector " + n(rootEnd) + " and the volume's end at sector " + n(l.totalSectors);
  }
  return {};
}

bool CompleteFatLayout(FatLayout& l, bool fat32) {
  l.entryBits = fat32 ? 32 : 0;
  if (l.bytesPerSector < 512 || l.bytesPerSector % 512 != 0 || l.sectorsPerCluster == 0 ||
      l.ClusterBytes() > kMaxFatClusterBytes || l.reservedSectors == 0 || l.fatCount == 0 || l.sectorsPerFat == 0 ||
      l.totalSectors == 0)
    return false;
  l.rootAreaStart = l.reservedSectors + uint64_t(l.fatCount) * l.sectorsPerFat;
  // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, 14 sectors of 512.
  l.rootAreaSectors = static_cast<uint32_t>((uint64_t(l.rootEntries) * 32 + l.bytesPerSector - 1) / l.bytesPerSector);
  l.clusterAreaStart = l.rootAreaStart + l.rootAreaSectors;
  if (l.clusterAreaStart >= l.totalSectors) return false;
  uint64_t clusters = (l.totalSectors - l.clusterAreaStart) / l.sectorsPerCluster;
  // The width follows from the count before it is cut below, because the FAT's capacity depends on
  // the width: 4084 clusters give 12 bits, 4085 give 16.
  if (!fat32) l.entryBits = clusters < 4085 ? 12 : 16;
  // Entries the FAT has room for, and cluster numbers the width leaves
  // below its reserved values (0xFF7 / 0xFFF7 / 0x0FFFFFF7 mark bad clusters).
  const uint64_t fatEntries = uint64_t(l.sectorsPerFat) * l.bytesPerSector * 8 / l.entryBits;
  const uint64_t widthLimit = l.entryBits == 12 ? 0xFF6 : l.entryBits == 16 ? 0xFFF6 : 0x0FFFFFF6;
  // Numbering starts at 2, so n clusters end at n + 1; hence the 2 and the 1 taken off. A floppy
  // with 2880 sectors, data from sector 33, one sector per cluster and 9-sector FATs has min(2847,
  // 3070, 4085) = 2847 clusters, the last numbered 2848.
  clusters = std::min<uint64_t>({clusters, fatEntries > 2 ? fatEntries - 2 : 0, widthLimit - 1});
  if (clusters == 0) return false;
  l.clusterCount = static_cast<uint32_t>(clusters);
  // IsCluster reads clusterCount, so this check has to follow its assignment.
  if (fat32 && !l.IsCluster(l.rootCluster)) return false;
  return true;
}

}  // namespace zr
