/*
 * Turns a carved file's start sector and byte size into a single extent of volume sectors, built
 * on first use, and serves reads and copies from it. Positions in extents count from the volume's
 * start, while dataStartSector counts in the source's sectors, so PrepareExtents has to convert
 * between them.
 */
#include "readers/raw/raw_file_node.h"

#include "engine/disk_controller.h"
#include "engine/file_data.h"
#include "readers/raw/raw_partition.h"

CRawFileNode::~CRawFileNode() = default;

namespace {
uint32_t SectorBytes(const CRawPartition* volume) {
  return volume && volume->bytesPerSector ? volume->bytesPerSector : 512;
}
}  // namespace

int CRawFileNode::PrepareExtents() {
  if (!extents.empty() || size == 0 || !volume) return 1;
  const uint64_t first = volume->ByteOfSourceSector(dataStartSector);
  // A start that has no place in this volume leaves the list empty, which WriteContent reports as
  // failure.
  if (first == UINT64_MAX) return 1;
  const uint32_t sector = SectorBytes(volume);
  // The count is rounded up to whole sectors: 1000 bytes in 512-byte sectors take 2.
  extents.push_back({first / sector, (size + sector - 1) / sector});
  return 1;
}

int CRawFileNode::ReadExtentData(uint8_t* buffer, uint64_t byteOffset, uint32_t byteCount) {
  const uint32_t sector = SectorBytes(volume);
  if (!buffer || !volume || byteOffset % sector != 0 || byteCount % sector != 0) return 0;
  PrepareExtents();
  uint64_t skip = byteOffset / sector;
  uint32_t read = 0;
  for (const Extent& extent : extents) {
    if (read == byteCount) break;
    // Extents wholly before the offset are passed over. With extents of 4 and 6 sectors, sector 5
    // of the file becomes sector 1 of the second.
    if (skip >= extent.count) {
      skip -= extent.count;
      continue;
    }
    const uint64_t sectors = std::min<uint64_t>(extent.count - skip, (byteCount - read) / sector);
    if (volume->ReadBytes(buffer + read, static_cast<uint32_t>(sectors * sector), (extent.start + skip) * sector) != 0)
      return 0;
    read += static_cast<uint32_t>(sectors * sector);
    skip = 0;
  }
  return read > 0 ? 1 : 0;
}

int CRawFileNode::WriteContent(ContentOutput& output, CopyReport&) {
  if (!volume || !controller) return 0;
  if (size == 0) return 1;
  PrepareExtents();
  if (extents.empty()) return 0;
  const uint32_t sector = SectorBytes(volume);
  std::vector<DataRun> runs;
  uint64_t fileOffset = 0;
  for (const Extent& extent : extents) {
    // Runs cover whole sectors and may end past the file, so the exact size is passed to
    // WriteFileRuns beside them.
    runs.push_back({fileOffset, extent.start * sector, extent.count * sector, false});
    fileOffset += extent.count * sector;
  }
  return WriteFileRuns(*this, *volume, runs, size, sector, output);
}

int CRawFileNode::CheckDataClusters() {
  if (flags & NodeFlags::kLive) return 1;
  if (size == 0) return 2;
  // A raw volume has no allocation map: every block counts as in use, so
  // only a file of one block is taken as intact.
  const uint32_t block = volume ? volume->GetBlockSize() : 512;
  return size <= block ? 1 : 2;
}
