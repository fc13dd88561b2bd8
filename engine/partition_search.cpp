// Searching a disk for the volumes its partition table no longer lists.
#include "engine/partition_search.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/message_sink.h"
#include "engine/partition.h"
#include "engine/progress.h"
#include "engine/reader_table.h"


namespace zr {

uint64_t RoundToCylinder(uint64_t sector) {
  const uint64_t below = sector / kCylinderSectors * kCylinderSectors;
  return sector - below < (kCylinderSectors + 1) / 2 ? below : below + kCylinderSectors;
}

std::string SectorsRangeText(uint64_t first, uint64_t last) {
  char text[96];
  std::snprintf(text, sizeof text, "Sectors Range %" PRIu64 " to %" PRIu64, first, last);
  return text;
}

SearchEndReport SearchEndedReport(bool thorough, int result, bool listEmpty) {
  SearchEndReport report;
  const char* method = thorough ? "Thorough" : "Quick";
  char text[128];
  if (result == 0) {
    report.log.processName = "Aborted searching partitions";
    report.log.description = "-----------------";
    report.log.icon = kLogError;
    std::snprintf(text, sizeof text, "%s scan of drives aborted.", method);
    report.message = text;
  } else {
    report.log.processName = "Completed Searching partitions";
    report.log.icon = kLogCompleted;
    std::snprintf(text, sizeof text, "%s scan of drives completed.", method);
    report.message = text;
    if (!thorough && listEmpty) report.message += "\nNo logical drive(s) found.\nPlease use thorough scan.";
  }
  return report;
}

SectorRangeCheck CheckSectorRange(uint64_t start, uint64_t end, uint64_t totalSectors, uint32_t bytesPerSector) {
  SectorRangeCheck check;
  if (start >= totalSectors) {
    check.error = "Start sector should be less than total sectors";
  } else if (end <= start) {
    check.error = "End sector should be greater than start sector";
  } else if (end > totalSectors) {
    check.error = "End sector should be less than total sectors";
  } else {
    check.valid = true;
    // end - start <= totalSectors, so the product fits for any real disk;
    // a long double keeps the text right even when it would not.
    const long double bytes = static_cast<long double>(end - start) * bytesPerSector;
    char text[64];
    if (bytes <= 1024)
      std::snprintf(text, sizeof text, "%" PRIu64 " bytes", (end - start) * bytesPerSector);
    else if (bytes <= 1024.0L * 1024)
      std::snprintf(text, sizeof text, "%0.2f KB", static_cast<double>(bytes / 1024));
    else if (bytes <= 1024.0L * 1024 * 1024)
      std::snprintf(text, sizeof text, "%0.2f MB", static_cast<double>(bytes / (1024.0L * 1024)));
    else
      std::snprintf(text, sizeof text, "%0.2f GB", static_cast<double>(bytes / (1024.0L * 1024 * 1024)));
    check.sizeText = text;
  }
  return check;
}

int RunPartitionSearch(CDiskController& disk, const SearchRequest& request) {
  const int result = request.thorough ? disk.SearchSectorRange(request.first, request.last, request.tag)
                                      : disk.FindPartitions(request.first, request.last, request.tag);
  if (disk.sink) disk.sink->SearchEnded(result, request.tag);
  disk.Running = 0;
  return result;
}

}  // namespace zr

namespace {

bool Listed(const CDiskController& disk, uint64_t foundLocation) {
  for (CPartition* p = disk.head; p; p = p->Next)
    if (p->foundLocation == foundLocation) return true;
  return false;
}

// Appends a volume the search found and reports its start; false when the
// list already had a volume recognised at the same sector.
bool Append(CDiskController& disk, CPartition* volume, int tag) {
  if (Listed(disk, volume->foundLocation)) {
    delete volume;
    return false;
  }
  const uint64_t start = volume->volumeStart;
  disk.AddPartition(volume);
  if (disk.sink) disk.sink->PartitionFound(start, tag);
  return true;
}

void ReportPosition(CDiskController& disk, uint64_t sector, uint64_t first, int tag) {
  ProgressDone = sector - std::min(sector, first);
  if (disk.sink) disk.sink->SearchPosition(sector, tag);
  // Held while the user is asked whether to stop.
  while (disk.Paused.load() && disk.Running.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The magics of the reader table, placed for one sector size: a sector
// holding `bytes` at `byteInSector` marks the sector `back` sectors before it
// as a volume start worth a full probe.
struct PlacedMark {
  uint32_t byteInSector;
  uint32_t back;
  uint8_t length;
  uint8_t bytes[4];
};

std::vector<PlacedMark> PlaceMarks(uint32_t sectorSize) {
  std::vector<PlacedMark> placed;
  for (const zr::ReaderRow& row : zr::ReaderRows()) {
    for (const zr::SearchMark& mark : row.marks) {
      PlacedMark p{mark.offset % sectorSize, mark.offset / sectorSize, mark.length, {}};
      std::copy_n(mark.bytes, 4, p.bytes);
      if (p.byteInSector + p.length > sectorSize) continue;  // a magic across sectors: none is
      bool known = false;
      for (const PlacedMark& q : placed)
        known |= q.byteInSector == p.byteInSector && q.back == p.back && q.length == p.length &&
                 std::equal(p.bytes, p.bytes + p.length, q.bytes);
      if (!known) placed.push_back(p);
    }
  }
  return placed;
}

// The first-bytes gate for one candidate start: false only when no probe can
// pass. `available` bytes follow `p` in memory; where a magic lies beyond
// them the gate lets the probe decide.
bool MayHoldVolume(const uint8_t* p, size_t available, uint32_t sectorSize, const std::vector<PlacedMark>& marks) {
  for (const PlacedMark& mark : marks) {
    const size_t at = size_t{mark.back} * sectorSize + mark.byteInSector;
    if (available < at + mark.length) return true;
    if (std::equal(mark.bytes, mark.bytes + mark.length, p + at)) return true;
  }
  return false;
}

// The same gate turned round, so that each sector is looked at once, in
// order, on its own bytes: a sector that carries a magic marks the sector
// where its volume would start. Marks land in marks[0, count); `sectors`
// sectors from `base` on are looked at.
void MarkCandidates(const uint8_t* base, size_t sectors, uint32_t sectorSize, const std::vector<PlacedMark>& placed,
                    std::vector<uint8_t>& marks) {
  const size_t count = marks.size();
  for (size_t j = 0; j < sectors; ++j) {
    const uint8_t* p = base + j * sectorSize;
    for (const PlacedMark& mark : placed) {
      if (j < mark.back || j - mark.back >= count) continue;
      if (std::equal(mark.bytes, mark.bytes + mark.length, p + mark.byteInSector)) marks[j - mark.back] = 1;
    }
  }
}

template <typename Body>
int Guarded(CDiskController& disk, const char* name, Body body) {
  try {
    return body();
  } catch (const std::exception& error) {
    if (disk.sink) {
      char text[512];
      std::snprintf(text, sizeof text, "%s generated exception: %s", name, error.what());
      disk.sink->ExceptionReport(text);
    }
    disk.ClearPartitions();
    return 0;
  }
}

}  // namespace

int CDiskController::FindPartitions(uint64_t first, uint64_t last, int tag) {
  return Guarded(*this, "FindPartitions", [&] {
    using namespace zr;
    first = first <= kCylinderSectors ? 0 : RoundToCylinder(first);
    last = last <= kCylinderSectors ? kCylinderSectors : RoundToCylinder(last);
    ClearPartitions();
    const uint32_t sectorSize = bytesPerSector ? bytesPerSector : 512;
    std::vector<uint8_t> buffer(4 * size_t{sectorSize});
    ProgressTotal = last > first ? last - first : 0;
    ProgressDone = 0;

    auto probe = [&](uint64_t s) {
      ReportPosition(*this, s, first, tag);
      if (s >= diskSizeSectors) return;
      std::fill(buffer.begin(), buffer.end(), 0);
      const uint64_t count = std::min<uint64_t>(4, diskSizeSectors - s);
      ReadSectors(buffer.data(), static_cast<uint32_t>(count * sectorSize), s);
      if (CPartition* volume = ProbeVolume(buffer, s)) Append(*this, volume, tag);
    };

    uint64_t s = first;
    for (; s < kQuickScanSectors && s < last && Running == 1; ++s) probe(s);
    if (Running == 1) s = (s + kCylinderSectors - 1) / kCylinderSectors * kCylinderSectors;
    for (; s < last && Running == 1; s += kCylinderSectors) {
      probe(s);
      if (Running == 1) probe(s + kTrackSectors);
    }
    ReportPosition(*this, std::min(s, last), first, tag);
    return static_cast<int>(Running.load());
  });
}

int CDiskController::SearchSectorRange(uint64_t first, uint64_t last, int tag) {
  return Guarded(*this, "SearchSectorRange", [&] {
    using namespace zr;
    ClearPartitions();
    last = std::min(last, diskSizeSectors);
    const uint32_t sectorSize = bytesPerSector ? bytesPerSector : 512;
    // What the probe and the record test look at beyond a sector: the UFS
    // superblock 128 sectors on, and file records of up to 8 KiB.
    const uint64_t lookahead = (65536 + 2048 + 8192) / sectorSize + 1;
    std::vector<uint8_t> buffer((kSearchRequestSectors + lookahead) * sectorSize);
    std::vector<uint8_t> record(zr::kMaxSearchRecordBytes);
    // Readers that rebuild volumes from metadata records met on the way
    // (NTFS from its $MFT records).
    std::vector<std::unique_ptr<zr::VolumeRecordSearch>> searches;
    for (const zr::ReaderRow& row : zr::ReaderRows())
      if (row.recordSearch)
        searches.push_back(row.recordSearch(*this, [this, tag](CPartition* volume) { return Append(*this, volume, tag); }));
    ProgressTotal = last > first ? last - first : 0;
    ProgressDone = 0;

    // Probes one sector; `available` bytes of the disk follow it in memory.
    // The full tests of one sector that passed a gate.
    std::vector<uint8_t> marks;
    marks.reserve(kSearchRequestSectors);
    const std::vector<PlacedMark> placed = PlaceMarks(sectorSize);
    auto examine = [&](const uint8_t* p, size_t available, uint64_t s) {
      if (CPartition* volume = ProbeVolume(std::span<const uint8_t>(p, available), s)) {
        Append(*this, volume, tag);
        return;
      }
      // A copy of a volume's first structures: the volume at its true start,
      // once (Append refuses a start already listed), and only a start
      // within the range searched.
      for (const zr::ReaderRow& row : zr::ReaderRows()) {
        if (!row.probeCopy) continue;
        zr::ProbeInput input(*this, std::span<const uint8_t>(p, available), s);
        if (CPartition* volume = row.probeCopy(input)) {
          if (volume->volumeStart >= first && !volume->FindDuplicate(head)) {
            if (Append(*this, volume, tag)) return;
          } else {
            delete volume;
          }
        }
      }
      for (auto& search : searches) {
        const uint32_t size = search->RecordSize(std::span<const uint8_t>(p, sectorSize));
        if (size == 0 || size > record.size()) continue;
        if (available >= size) {
          search->Offer(std::span<const uint8_t>(p, size), s);
        } else if (s + size / sectorSize <= diskSizeSectors) {
          std::fill(record.begin(), record.end(), 0);
          if (ReadSectors(record.data(), size, s) == 0) search->Offer(std::span<const uint8_t>(record.data(), size), s);
        }
      }
    };

    uint64_t s = first;
    uint64_t held = 0;  // sectors from s on already in the buffer
    while (s < last && Running == 1) {
      ReportPosition(*this, s, first, tag);
      const uint64_t remaining = last - s;
      if (remaining < kSingleSectorTail) {
        // The end of the range, one sector at a time.
        std::fill(buffer.begin(), buffer.begin() + sectorSize, 0);
        ReadSectors(buffer.data(), sectorSize, s);
        if (MayHoldVolume(buffer.data(), sectorSize, sectorSize, placed))
          examine(buffer.data(), sectorSize, s);
        ++s;
        continue;
      }
      const uint64_t count = std::min<uint64_t>(kSearchRequestSectors, remaining);
      const uint64_t wanted = std::min<uint64_t>(count + lookahead, diskSizeSectors - s);
      if (held < wanted) {
        uint8_t* into = buffer.data() + held * sectorSize;
        const uint32_t bytes = static_cast<uint32_t>((wanted - held) * sectorSize);
        // Zeroing first only matters when the read fails: unreadable sectors
        // must read as zeros, not as what the buffer held.
        if (ReadDevice(into, bytes, s + held) != 0) {
          std::memset(into, 0, bytes);
          ReadSectors(into, bytes, s + held);
        }
        held = wanted;
      }
      const size_t heldBytes = held * sectorSize;
      marks.assign(count, 0);
      MarkCandidates(buffer.data(), held, sectorSize, placed, marks);
      for (uint64_t i = 0; i < count && Running == 1; ++i)
        if (marks[i]) examine(buffer.data() + i * sectorSize, heldBytes - i * sectorSize, s + i);
      if (Running != 1) break;
      // Keep what was read beyond this request for the next one.
      const uint64_t kept = held - count;
      std::memmove(buffer.data(), buffer.data() + count * sectorSize, kept * sectorSize);
      held = kept;
      s += count;
    }
    ReportPosition(*this, std::min(s, last), first, tag);
    for (auto& search : searches) search->Rebuild();
    return static_cast<int>(Running.load());
  });
}
