#include "readers/fat/fat_controller.h"

#include "engine/byte_order.h"

using zr::le16;
using zr::le32;

CFATController::CFATController(uint32_t kind) : CPartition(kind) {}

CFATController::CFATController(CDiskController* owner_, uint64_t start, uint32_t kind,
                               std::span<const uint8_t> boot)
    : CPartition(owner_, start, le16(boot, 11) ? le16(boot, 11) : 512, 0) {
  VolumeKind = kind;
  sectorsPerCluster = boot[13];
  clusterSize = bytesPerSector * sectorsPerCluster;
  const uint32_t reserved = le16(boot, 14);
  if (kind == volume_kind::kFat32) {
    totalSectors = le32(boot, 32);
    sectorsPerFat = le32(boot, 36);
    serial = le32(boot, 67);
    rootId = 2;
  } else {
    totalSectors = le16(boot, 19) ? le16(boot, 19) : le32(boot, 32);
    sectorsPerFat = le16(boot, 22);
    serial = le32(boot, 39);
    rootId = 1;
  }
  size = totalSectors;
  firstFatStart = reserved;
  secondFatStart = reserved + static_cast<uint64_t>(sectorsPerFat);
  dataStart = reserved + 2ull * sectorsPerFat;
  unitCount = sectorsPerCluster ? totalSectors / sectorsPerCluster : 0;
}
