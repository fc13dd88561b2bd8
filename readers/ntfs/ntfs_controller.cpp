#include "readers/ntfs/ntfs_controller.h"

#include "engine/byte_order.h"

using zr::le16;
using zr::le64;

CNTFS::CNTFS(uint32_t kind) : CPartition(kind) {}

namespace {
// A clusters-per-record byte: negative n means 2^-n bytes, positive n clusters.
void RecordGeometry(int8_t value, uint32_t bytesPerSector, uint8_t sectorsPerCluster, uint32_t& bytes,
                    uint8_t& sectors) {
  if (value < 0) {
    const int shift = -value;
    bytes = shift < 31 ? 1u << shift : 0;
    sectors = static_cast<uint8_t>(bytesPerSector ? bytes / bytesPerSector : 0);
  } else {
    bytes = static_cast<uint32_t>(value) * bytesPerSector * sectorsPerCluster;
    sectors = static_cast<uint8_t>(value * sectorsPerCluster);
  }
}
}  // namespace

CNTFS::CNTFS(CDiskController* owner_, uint64_t bootSectorNumber, std::span<const uint8_t> boot)
    : CPartition(owner_, bootSectorNumber, le16(boot, 0x0B) ? le16(boot, 0x0B) : 512, le64(boot, 0x48),
                 le64(boot, 0x28), boot[0x0D], partition_flags::kBootSector) {
  VolumeKind = volume_kind::kNtfs;
  MftCluster = le64(boot, 0x30);
  MftMirrCluster = le64(boot, 0x38);
  MftStartSector = bootSectorNumber + static_cast<uint64_t>(sectorsPerCluster) * MftCluster;
  RecordGeometry(static_cast<int8_t>(boot[0x44]), bytesPerSector, sectorsPerCluster, IndexRecordSize,
                 SectorsPerIndexRecord);
  RecordGeometry(static_cast<int8_t>(boot[0x40]), bytesPerSector, sectorsPerCluster, FileRecordSize,
                 SectorsPerFileRecord);
  FileRecordSize = static_cast<uint32_t>(SectorsPerFileRecord) * bytesPerSector;
}
