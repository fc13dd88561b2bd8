#include "engine/partition.h"

CPartition::CPartition(uint32_t kind) : VolumeKind(kind) {}

CPartition::CPartition(CDiskController* owner_, uint64_t volumeStart_, uint32_t bytesPerSector_,
                       uint64_t size_)
    : foundLocation(volumeStart_),
      volumeStart(volumeStart_),
      size(size_),
      owner(owner_),
      bytesPerSector(bytesPerSector_) {}

CPartition::CPartition(CDiskController* owner_, uint64_t volumeStart_, uint32_t bytesPerSector_,
                       uint64_t serial_, uint64_t size_, uint8_t sectorsPerCluster_,
                       uint8_t partitionFlags_)
    : foundLocation(volumeStart_),
      volumeStart(volumeStart_),
      size(size_),
      serial(serial_),
      clusterSize(bytesPerSector_ * sectorsPerCluster_),
      owner(owner_),
      bytesPerSector(bytesPerSector_),
      sectorsPerCluster(sectorsPerCluster_),
      PartitionFlags(partitionFlags_) {}

CPartition::~CPartition() = default;

int CPartition::ScanFileSystem() { return 0; }
int CPartition::TurboScan() { return 0; }
int CPartition::Mount() { return 1; }
int CPartition::DeepScanFileSystem() { return 1; }
uint32_t CPartition::GetBlockSize() { return 512; }
CPartition* CPartition::FindOverlapping(CPartition*) { return nullptr; }
CPartition* CPartition::FindDuplicate(CPartition*) { return nullptr; }
void CPartition::SavePartition(std::ostream&) {}
void CPartition::LoadPartition(std::istream&) {}
int CPartition::GetAllocationTable(uint8_t**) { return 0; }
uint32_t CPartition::GetUnitBitmapBytes() { return 0; }
uint32_t CPartition::GetUnitCount() { return 0; }

int CPartition::IsUnitUsed(uint32_t unitLow, uint32_t unitHigh, int selector) {
  // A unit without bitmap information counts as in use.
  if (unitHigh != 0) return 1;
  if (selector == 0) {
    if (!primaryBitmap || unitLow >= GetUnitCount() || unitLow / 8 >= GetUnitBitmapBytes()) return 1;
    return (primaryBitmap[unitLow / 8] >> (unitLow % 8)) & 1;
  }
  if (!secondaryBitmap || unitLow >= GetUnitCount()) return 1;
  return (secondaryBitmap[unitLow / 8] >> (unitLow % 8)) & 1;
}

void CPartition::EnsureUnitBitmap(uint32_t unitLow, uint32_t unitHigh, uint32_t, int skip) {
  if (skip || unitHigh != 0 || unitLow >= GetUnitCount() || primaryBitmap) return;
  const uint32_t bytes = GetUnitBitmapBytes();
  if (bytes == 0) return;
  primaryBitmap = std::make_unique<uint8_t[]>(bytes);  // zeroed
}

uint8_t* CPartition::GetUnitBitmap() { return primaryBitmap.get(); }
uint8_t* CPartition::GetSecondUnitBitmap() { return secondaryBitmap.get(); }
