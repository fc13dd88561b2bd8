// NTFS volume reader.
#pragma once

#include <cstdint>
#include <span>

#include "engine/partition.h"

class CNTFS : public CPartition {
 public:
  explicit CNTFS(uint32_t kind = volume_kind::kNtfs);
  // From a boot sector found at bootSectorNumber.
  CNTFS(CDiskController* owner, uint64_t bootSectorNumber, std::span<const uint8_t> bootSector);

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
