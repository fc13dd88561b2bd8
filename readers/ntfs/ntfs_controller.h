// NTFS volume reader.
#pragma once

#include <cstdint>
#include <span>

#include "engine/partition.h"
#include "readers/ntfs/ntfs_record_candidate.h"

class CNTFS : public CPartition {
 public:
  explicit CNTFS(uint32_t kind = volume_kind::kNtfs);
  // From a boot sector found at bootSectorNumber.
  CNTFS(CDiskController* owner, uint64_t bootSectorNumber, std::span<const uint8_t> bootSector);
  // From two copies of the $MFT's own record: the one inside the $MFT and the
  // one inside $MFTMirr (the search decides which is which). Flags 0x02.
  CNTFS(CDiskController* owner, const zr::NtfsRecordCandidate& mftCopy,
        const zr::NtfsRecordCandidate& mirrorCopy);
  // From the $MFT's record and the $MFTMirr's record.
  CNTFS(CDiskController* owner, const zr::NtfsRecordCandidate& mft, const zr::NtfsRecordCandidate& mirror,
        uint8_t partitionFlags);

  CPartition* FindOverlapping(CPartition* head) override;
  CPartition* FindDuplicate(CPartition* head) override;

  // False when the candidates could not place the volume on the disk (its
  // start would lie before sector 0 or at or beyond the disk's end).
  bool placed = true;

  uint64_t MftStartSector = 0;
  uint64_t MftCluster = 0;
  uint64_t MftMirrCluster = 0;
  uint32_t IndexRecordSize = 0;
  uint32_t MftRecordCount = 0;
  uint32_t FileRecordSize = 0;
  uint32_t BitmapBytes = 0;
  uint8_t SectorsPerFileRecord = 0;
  uint8_t SectorsPerIndexRecord = 0;
};
