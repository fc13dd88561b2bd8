/*
 * Turns a boot sector into an ExfatLayout and verifies the checksum of a boot region. Parsing
 * tests the name and signature, copies the fields, then checks them in an order where each test
 * relies on earlier ones. Failures come back as text and success as an empty string, so
 * IsExfatBootSector needs just an emptiness test. The region check computes the sum over the first
 * eleven sectors and compares it with the twelfth.
 */
#include "readers/exfat/ondisk/boot_sector.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"

namespace zr {

namespace {

std::string Field(const char* name, uint64_t value, const char* limit) {
  return std::string(name) + " " + std::to_string(value) + " " + limit;
}

}  // namespace

bool NamesExfat(std::span<const uint8_t> sector) {
  // The size test also covers the parser, which reads fixed offsets up to byte 511 after calling
  // this.
  return sector.size() >= 512 && std::memcmp(sector.data() + 3, "EXFAT   ", 8) == 0;
}

// On failure the layout may already hold the rejected fields, so it is meaningful just when the
// result is empty.
std::string ParseExfatBootSector(std::span<const uint8_t> s, ExfatLayout& l) {
  if (!NamesExfat(s)) return "no \"EXFAT\" name at byte 3";
  if (s[510] != 0x55 || s[511] != 0xAA) return "no 55 AA signature at byte 510";
  if (std::any_of(s.begin() + 11, s.begin() + 64, [](uint8_t b) { return b != 0; }))
    return "bytes 11..63 hold FAT parameters where zeros belong";
  l.volumeLength = le64(s, 72);
  l.fatOffset = le32(s, 80);
  l.fatLength = le32(s, 84);
  l.heapOffset = le32(s, 88);
  l.clusterCount = le32(s, 92);
  l.rootCluster = le32(s, 96);
  l.serial = le32(s, 100);
  l.flags = le16(s, 106);
  l.sectorShift = s[108];
  l.clusterShift = s[109];
  l.fatCount = s[110];
  // Checked before the others because later tests shift by this value and subtract it.
  if (l.sectorShift < 9 || l.sectorShift > 12) return Field("bytes-per-sector shift", l.sectorShift, "outside 9..12");
  // The two shifts may add up to 25, as 2^25 bytes is 32 MiB: 512-byte sectors (shift 9) allow a
  // cluster shift up to 16, 4096-byte ones up to 13.
  if (l.clusterShift > 25 - l.sectorShift)
    return Field("sectors-per-cluster shift", l.clusterShift, "makes clusters larger than 32 MiB");
  if (l.fatCount != 1 && l.fatCount != 2) return Field("number of FATs", l.fatCount, "is neither 1 nor 2");
  if (l.volumeLength < kExfatBootRegionSectors * 2 || l.volumeLength > (uint64_t(1) << 52))
    return Field("volume length", l.volumeLength, "sectors is out of range");
  if (l.fatOffset < kExfatBootRegionSectors * 2) return Field("FAT offset", l.fatOffset, "lies inside the boot regions");
  if (l.clusterCount == 0 || l.clusterCount > 0xFFFFFFF5u) return Field("cluster count", l.clusterCount, "is out of range");
  // FAT entries take 4 bytes and numbering starts at cluster 2, hence the two extra. 1000 clusters
  // need 4008 bytes, which 8 sectors of 512 hold; 1023 need 4100 and a ninth sector.
  if (uint64_t(l.fatLength) << l.sectorShift < (uint64_t(l.clusterCount) + 2) * 4)
    return Field("FAT length", l.fatLength, "sectors cannot number the clusters");
  const uint64_t fatsEnd = uint64_t(l.fatOffset) + uint64_t(l.fatLength) * l.fatCount;
  if (fatsEnd > l.volumeLength) return Field("FAT length", l.fatLength, "runs past the volume");
  if (l.heapOffset < fatsEnd) return Field("cluster heap offset", l.heapOffset, "lies inside the FATs");
  // Widened before the shift, since a 32-bit count of clusters can give more sectors than 32 bits
  // hold.
  const uint64_t heapEnd = uint64_t(l.heapOffset) + (uint64_t(l.clusterCount) << l.clusterShift);
  if (heapEnd > l.volumeLength)
    return Field("cluster count", l.clusterCount, ("runs past the volume's " + std::to_string(l.volumeLength) + " sectors").c_str());
  if (!l.IsCluster(l.rootCluster)) return Field("root cluster", l.rootCluster, "is outside the cluster heap");
  return {};
}

bool IsExfatBootSector(std::span<const uint8_t> sector) {
  ExfatLayout l;
  return ParseExfatBootSector(sector, l).empty();
}

uint32_t ExfatBootChecksum(std::span<const uint8_t> region, uint32_t sectorBytes) {
  const size_t length = std::min<size_t>(region.size(), size_t(11) * sectorBytes);
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    // Rotates the sum right by one bit, then adds the byte, wrapping at 32 bits. A sum of 3 and a
    // byte of 5 give 0x80000000 + 1 + 5 = 0x80000006.
    sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
  }
  return sum;
}

std::string ExfatBootChecksumProblem(std::span<const uint8_t> region, uint32_t sectorBytes) {
  if (region.size() < size_t(12) * sectorBytes) return "the region could not be read whole";
  const uint32_t sum = ExfatBootChecksum(region, sectorBytes);
  const size_t at = size_t(11) * sectorBytes;
  // The sum fills the whole sector, so each 4-byte word must match; the first that differs is
  // reported with its position.
  for (size_t i = 0; i + 4 <= sectorBytes; i += 4) {
    const uint32_t found = le32(region, at + i);
    if (found != sum) {
      char text[160];
      std::snprintf(text, sizeof text, "checksum sector holds 0x%08X at byte %zu, sectors 0-10 sum to 0x%08X", found, i, sum);
      return text;
    }
  }
  return {};
}

}  // namespace zr
