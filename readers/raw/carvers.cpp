/*
 * Gives the carving library's finders a byte view of either a whole volume or one file's runs, and
 * has them decide whether a file starts at a sector and how long it is. Both devices turn read
 * error 1117 into success and pass other errors on. CarveFile filters the request, runs the finder
 * of the type's format and writes the answer into the caller's Sig. MeasureFileFromStart puts a
 * file's runs behind a context of its own and tries the catalogue's signatures on the first
 * sector.
 */
#include "readers/raw/carvers.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "readers/raw/raw_types.h"

// --- the volume as a sector device ---

zr::DeviceReadResult PartitionSectorDevice::ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) {
  // Unreadable sectors come back as zeros (counted and logged by the
  // source); only a source that cannot be read at all is an error here.
  const uint32_t error = volume_.ReadBytes(buffer, byteCount, offset);
  return {error == 1117 ? 0u : error, false};
}

uint64_t PartitionSectorDevice::SizeInBytes() const { return volume_.SizeInBytes(); }

uint32_t PartitionSectorDevice::LogicalSectorSize() const {
  return volume_.bytesPerSector ? volume_.bytesPerSector : 512;
}

FileRunsSectorDevice::FileRunsSectorDevice(CPartition& volume, std::vector<DataRun> runs, uint64_t size)
    : volume_(volume), runs_(std::move(runs)), size_(size) {
  // ReadAt finds its first run by binary search, so the runs must be in file order whatever order
  // the caller had.
  std::sort(runs_.begin(), runs_.end(), [](const DataRun& a, const DataRun& b) { return a.fileOffset < b.fileOffset; });
}

zr::DeviceReadResult FileRunsSectorDevice::ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  // Clearing the whole buffer first is what makes holes, zero runs and bytes past the size read as
  // zeros; the loop below only fills in mapped parts.
  std::memset(out, 0, byteCount);
  const uint64_t end = std::min<uint64_t>(offset + byteCount, size_);
  auto run = std::upper_bound(runs_.begin(), runs_.end(), offset,
                              [](uint64_t value, const DataRun& r) { return value < r.fileOffset; });
  // The search gives the first run that starts after the offset, so the one before it may cover
  // the offset. With runs at 0 and 512, offset 1000 steps back to the run at 512 and reads 488
  // bytes into it.
  if (run != runs_.begin()) --run;
  for (; run != runs_.end() && run->fileOffset < end; ++run) {
    const uint64_t from = std::max(offset, run->fileOffset);
    const uint64_t to = std::min(end, run->fileOffset + run->length);
    if (from >= to || run->zeros) continue;
    const uint32_t error = volume_.ReadBytes(out + (from - offset), static_cast<uint32_t>(to - from),
                                             run->volumeOffset + (from - run->fileOffset));
    if (error != 0 && error != 1117) return {error, false};
  }
  return {0, false};
}

// --- dispatch ---

bool IsCarverId(uint32_t id) { return carving::IsFinderId(id); }

CarverContext::CarverContext(CPartition& volume)
    : volume_(volume), disk_(std::make_unique<PartitionSectorDevice>(volume)) {}

CarverContext::CarverContext(CPartition& volume, std::unique_ptr<zr::SectorDevice> device)
    : volume_(volume), disk_(std::move(device)) {}

uint64_t MeasureFileFromStart(CPartition& volume, std::span<const DataRun> runs, uint64_t mapped) {
  constexpr uint32_t kSector = 512;
  if (mapped < kSector || runs.empty()) return 0;
  auto device = std::make_unique<FileRunsSectorDevice>(volume, std::vector<DataRun>(runs.begin(), runs.end()), mapped);
  uint8_t first[kSector];
  if (device->ReadAt(first, kSector, 0).error != 0) return 0;
  // The raw scan's order: signatures at lower offsets first, then shorter
  // ones, then table order (a plain TIFF before the camera raws built on it).
  static const std::vector<const Sig*> order = [] {
    std::vector<const Sig*> rows;
    for (const Sig& row : raw_types::Catalogue()) rows.push_back(&row);
    // A stable sort keeps table order among rows with equal offset and length.
    std::stable_sort(rows.begin(), rows.end(), [](const Sig* a, const Sig* b) {
      return std::tie(a->SigOffset, a->SigLength) < std::tie(b->SigOffset, b->SigLength);
    });
    return rows;
  }();
  CarverContext context(volume, std::move(device));
  for (const Sig* row : order) {
    // The value compared below holds 8 bytes at most, and a signature must lie inside the one
    // sector that was read.
    if (row->CarverId == kCarveText || !IsCarverId(row->CarverId) || row->SigLength == 0 || row->SigLength > 8 ||
        size_t(row->SigOffset) + row->SigLength > kSector)
      continue;
    uint64_t value = 0;
    for (uint8_t k = 0; k < row->SigLength; ++k) value = value << 8 | first[row->SigOffset + k];
    if (value != row->SigValue) continue;
    // CarveFile writes its result into the type, so it gets a copy and the catalogue row stays as
    // it is.
    Sig type = *row;
    if (context.CarveFile(type, zr::be16(first), 0) && type.CarvedSize) return type.CarvedSize;
  }
  return 0;
}

int CarverContext::CarveFile(Sig& type, uint16_t firstTwoBytes, uint64_t relativeSector) {
  // Cleared before any check, so a refused type never carries the size of an earlier find.
  type.CarvedSize = 0;
  type.CarvedClaims = false;
  const uint32_t id = type.CarverId;
  if (!IsCarverId(id)) return 0;
  // MPEG audio without a fixed signature: only a tag, a RIFF header or a
  // frame sync can start it.
  if (id == kCarveMpegAudio && firstTwoBytes != 0x4944 && firstTwoBytes != 0x5249 && firstTwoBytes < 0xFFE0)
    return 0;
  if (relativeSector >= disk_.TotalSectors()) return 0;
  // Without a controller there is no run flag to watch, so a local one that stays at 1 takes its
  // place for this call.
  std::atomic<uint32_t> noController{1};
  const std::atomic<uint32_t>& run = volume_.Controller() ? volume_.Controller()->Running : noController;
  carving::FinderInput input(disk_, relativeSector);
  carving::FinderContext c{input, run, lists_, 0, type.DefaultSize};
  carving::Find find;
  // The finder starts from the type's own extension and may replace it; an empty result leaves the
  // type's extension alone.
  find.extension = type.Extension;
  const bool accept = carving::RunFinder(id, c, find);
  if (!accept) return 0;
  type.CarvedSize = find.size;
  type.CarvedClaims = find.Claims();
  if (!find.extension.empty()) type.SetExtension(find.extension);
  return 1;
}
