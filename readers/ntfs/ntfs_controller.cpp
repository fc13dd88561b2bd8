#include "readers/ntfs/ntfs_controller.h"

#include <algorithm>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"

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

namespace {

// A volume rebuilt from records has no boot sector to give its size. The
// formatter of Linux puts $MFTMirr in the middle of the volume, so twice its
// offset is the best estimate when it lies beyond the $MFT; otherwise (the
// Windows layout keeps it near the start) the volume is taken to run to the
// end of the disk. Either way it covers both tables and stays on the disk.
uint64_t EstimatedSize(uint64_t start, uint64_t sectorsPerCluster, uint64_t mftCluster, uint64_t mirrorCluster,
                       uint64_t diskSectors) {
  const uint64_t rest = diskSectors > start ? diskSectors - start : 0;
  uint64_t size = rest;
  uint64_t doubled = 0;
  if (mirrorCluster > mftCluster && !zr::MulOverflows(2 * sectorsPerCluster, mirrorCluster, doubled))
    size = std::min(doubled, rest);
  const uint64_t needed = (std::max(mftCluster, mirrorCluster) + 1) * sectorsPerCluster;
  return std::min(std::max(size, needed), rest);
}

}  // namespace

CNTFS::CNTFS(CDiskController* owner_, const zr::NtfsRecordCandidate& mftCopy,
             const zr::NtfsRecordCandidate& mirrorCopy)
    : CNTFS(owner_, mftCopy, mirrorCopy, partition_flags::kMftMirrorPair) {
  // Both copies name the $MFT's cluster; where the second copy lies gives
  // the $MFTMirr's cluster.
  const uint64_t n = sectorsPerCluster;
  if (!placed || mirrorCopy.sector < volumeStart || (mirrorCopy.sector - volumeStart) % n != 0) {
    placed = false;
    return;
  }
  MftMirrCluster = (mirrorCopy.sector - volumeStart) / n;
  size = EstimatedSize(volumeStart, n, MftCluster, MftMirrCluster, owner ? owner->diskSizeSectors : 0);
}

CNTFS::CNTFS(CDiskController* owner_, const zr::NtfsRecordCandidate& mft, const zr::NtfsRecordCandidate& mirror,
             uint8_t partitionFlags)
    : CPartition(owner_, 0, mft.sectorsPerCluster ? mft.clusterSize / mft.sectorsPerCluster : 512, 0, 0,
                 mft.sectorsPerCluster, partitionFlags) {
  VolumeKind = volume_kind::kNtfs;
  MftStartSector = mft.sector;
  MftCluster = mft.firstDataCluster;
  MftMirrCluster = mirror.firstDataCluster;
  FileRecordSize = mft.recordSize;
  SectorsPerFileRecord = mft.sectorsPerRecord;
  SectorsPerIndexRecord = 8;
  IndexRecordSize = 8u * (owner && owner->bytesPerSector ? owner->bytesPerSector : 512);
  // The $MFT's first record lies at start + sectors per cluster x its cluster.
  uint64_t offset = 0;
  const uint64_t diskSectors = owner ? owner->diskSizeSectors : 0;
  if (sectorsPerCluster == 0 || zr::MulOverflows(sectorsPerCluster, MftCluster, offset) || offset > mft.sector ||
      mft.sector - offset >= diskSectors) {
    placed = false;
    return;
  }
  volumeStart = foundLocation = mft.sector - offset;
  size = EstimatedSize(volumeStart, sectorsPerCluster, MftCluster, MftMirrCluster, diskSectors);
}

namespace {
bool SameLayout(const CNTFS& a, const CNTFS& b) {
  return a.MftCluster == b.MftCluster && a.MftMirrCluster == b.MftMirrCluster && a.clusterSize == b.clusterSize &&
         a.FileRecordSize == b.FileRecordSize;
}
}  // namespace

CPartition* CNTFS::FindOverlapping(CPartition* head) {
  for (CPartition* p = head; p; p = p->Next) {
    auto* other = p->VolumeKind == volume_kind::kNtfs ? dynamic_cast<CNTFS*>(p) : nullptr;
    if (!other || other == this || !SameLayout(*this, *other)) continue;
    if (other->volumeStart <= volumeStart && volumeStart - other->volumeStart <= sectorsPerCluster) return other;
  }
  return nullptr;
}

CPartition* CNTFS::FindDuplicate(CPartition* head) {
  for (CPartition* p = head; p; p = p->Next) {
    auto* other = p->VolumeKind == volume_kind::kNtfs ? dynamic_cast<CNTFS*>(p) : nullptr;
    if (!other || other == this || !SameLayout(*this, *other)) continue;
    if (other->foundLocation == foundLocation && other->size == size && other->serial == serial) return other;
  }
  return nullptr;
}
