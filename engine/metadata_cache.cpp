#include "engine/metadata_cache.h"

#include <algorithm>
#include <cstring>

#include "engine/copy_report.h"
#include "engine/partition.h"

MetadataCache::MetadataCache(CPartition& volume, uint32_t areaBytes, uint32_t areas)
    : volume_(volume), areaBytes_(std::max<uint32_t>(areaBytes, 512)), areas_(std::max<uint32_t>(areas, 1)) {}

void MetadataCache::Clear() {
  for (Area& area : areas_) area = Area{};
  clock_ = 0;
  last_ = 0;
  bytesRead_ = 0;
}

MetadataCache::Area* MetadataCache::Load(uint64_t offset, uint32_t length) {
  const uint64_t areaOffset = offset / areaBytes_ * areaBytes_;
  if (length > areaBytes_ || offset - areaOffset > areaBytes_ - length) return nullptr;
  // Most requests fall into the area of the one before.
  Area& last = areas_[last_];
  if (last.offset == areaOffset) {
    last.lastUse = ++clock_;
    return &last;
  }
  // Least recently used replacement: a walk moves between a directory's
  // blocks and its inodes, which may lie megabytes apart.
  Area* chosen = &areas_[0];
  for (Area& candidate : areas_) {
    if (candidate.offset == areaOffset) {
      chosen = &candidate;
      break;
    }
    if (candidate.lastUse < chosen->lastUse) chosen = &candidate;
  }
  Area& area = *chosen;
  area.lastUse = ++clock_;
  last_ = static_cast<size_t>(&area - areas_.data());
  if (area.offset != areaOffset) {
    area.bytes.resize(areaBytes_);
    const uint64_t lost = UnreadableSectorsOnThisThread();
    {
      // Read ahead for the requests around: while a file is copied, what it
      // loses is charged when the request that needs those sectors reads
      // them on its own (Peek).
      CopyReportScope readAhead(nullptr);
      area.ok = areaOffset < volume_.SizeInBytes() && volume_.ReadBytes(area.bytes.data(), areaBytes_, areaOffset) == 0;
    }
    area.lossy = UnreadableSectorsOnThisThread() != lost;
    area.offset = areaOffset;
    if (volume_.StopRequested()) {
      // A stopped read leaves zeros behind: not served, now or later.
      area.ok = false;
      area.offset = ~uint64_t(0);
    }
    bytesRead_ += areaBytes_;
    if (onAreaRead) onAreaRead(bytesRead_);
  }
  return &area;
}

const uint8_t* MetadataCache::Peek(uint64_t offset, uint32_t length) {
  const Area* area = Load(offset, length);
  // A copy must not take zero-filled sectors for metadata (an inode of zeros
  // would pass for an empty file); the scans keep what could be read.
  if (!area || !area->ok || (area->lossy && CurrentCopyReport())) return nullptr;
  return area->bytes.data() + (offset - area->offset);
}

bool MetadataCache::Read(uint8_t* out, uint32_t length, uint64_t offset) {
  if (const uint8_t* cached = Peek(offset, length)) {
    std::memcpy(out, cached, length);
    return true;
  }
  return ReadAround(out, length, offset);
}

bool MetadataCache::ReadAround(uint8_t* out, uint32_t length, uint64_t offset) {
  const uint32_t unit = volume_.bytesPerSector ? volume_.bytesPerSector : 512;
  const uint64_t first = offset / unit * unit;
  const uint64_t end = (offset + length + unit - 1) / unit * unit;
  if (end - first > (uint64_t(1) << 30) || first >= volume_.SizeInBytes()) return false;
  std::vector<uint8_t> sectors(end - first);
  bool any = volume_.ReadBytes(sectors.data(), static_cast<uint32_t>(sectors.size()), first) == 0;
  if (!any) {
    // The source's own fallback stops at an error it cannot read past; go
    // on past it, one sector at a time.
    for (uint64_t at = 0; at < sectors.size(); at += unit) {
      if (volume_.StopRequested()) break;
      if (volume_.ReadBytes(sectors.data() + at, unit, first + at) == 0) any = true;
    }
  }
  std::memcpy(out, sectors.data() + (offset - first), length);
  return any;
}
