// Searching a disk for the volumes its partition table no longer lists.
#include "engine/partition_search.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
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

// The source sector just past a volume (its size counts its own sectors).
uint64_t EndSector(const CPartition& volume, uint32_t sectorSize) {
  const uint64_t bytes = volume.SizeInBytes();
  const uint64_t sectors = bytes / sectorSize + (bytes % sectorSize != 0);
  return volume.volumeStart + std::min(sectors, UINT64_MAX - volume.volumeStart);
}

// Whether `sector` lies inside a listed volume, past its first sector.
bool InsideListed(const CDiskController& disk, uint64_t sector, uint32_t sectorSize) {
  for (const CPartition* p = disk.head; p; p = p->Next)
    if (p->volumeStart < sector && sector < EndSector(*p, sectorSize)) return true;
  return false;
}

// A listed volume of the same kind whose extent holds `sector`.
const CPartition* SameKindHolding(const CDiskController& disk, uint32_t kind, uint64_t sector, uint32_t sectorSize) {
  for (const CPartition* p = disk.head; p; p = p->Next)
    if (p->VolumeKind == kind && p->volumeStart <= sector && sector < EndSector(*p, sectorSize)) return p;
  return nullptr;
}

// Appends a volume the search found and reports its start; false when the
// list already had a volume recognised at the same sector.
bool Append(CDiskController& disk, CPartition* volume, int tag) {
  if (Listed(disk, volume->foundLocation)) {
    delete volume;
    return false;
  }
  const uint64_t start = volume->volumeStart;
  volume->tablePlace = CPartition::TablePlace::Search;
  disk.AddPartition(volume);
  if (disk.sink) disk.sink->PartitionFound(start, tag);
  return true;
}

// A volume placed by a copy of its first structures (probeCopy): offered
// once, only when it starts within the searched range, and never when a
// listed volume of its kind already holds its start (the copies of a volume
// found from its own first sector, or a stale copy inside a newer volume).
// When the start it names holds the volume's own first sector after all,
// the volume is recognised from there; otherwise it is marked as found
// through a copy. True when it was added.
bool AppendCopy(CDiskController& disk, CPartition* volume, uint64_t first, int tag) {
  const uint32_t sectorSize = disk.bytesPerSector ? disk.bytesPerSector : 512;
  if (volume->volumeStart < first || volume->FindDuplicate(disk.head) ||
      SameKindHolding(disk, volume->VolumeKind, volume->volumeStart, sectorSize)) {
    delete volume;
    return false;
  }
  std::vector<uint8_t> head(4 * size_t{sectorSize}, 0);
  const uint64_t count = std::min<uint64_t>(4, disk.diskSizeSectors - std::min(volume->volumeStart, disk.diskSizeSectors));
  bool direct = false;
  if (count && disk.ReadSectors(head.data(), static_cast<uint32_t>(count * sectorSize), volume->volumeStart) == 0) {
    CPartition* own = disk.ProbeVolume(head, volume->volumeStart);
    direct = own && own->VolumeKind == volume->VolumeKind && own->volumeStart == volume->volumeStart;
    if (direct) std::swap(own, volume);
    delete own;
  }
  if (!direct) volume->PartitionFlags |= partition_flags::kThroughCopy;
  return Append(disk, volume, tag);
}

// Every row's copy probe on the candidate sector `s` (`content` holds its
// first bytes); true when a volume was added.
bool ProbeCopies(CDiskController& disk, std::span<const uint8_t> content, uint64_t s, uint64_t first, int tag) {
  for (const zr::ReaderRow& row : zr::ReaderRows()) {
    if (!row.probeCopy) continue;
    zr::ProbeInput input(disk, content, s);
    if (CPartition* volume = row.probeCopy(input))
      if (AppendCopy(disk, volume, first, tag)) return true;
  }
  return false;
}

void ReportPosition(CDiskController& disk, uint64_t sector, uint64_t first, int tag) {
  disk.progress.done = sector - std::min(sector, first);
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
  // The magic as a masked 32-bit word at byteInSector, compared in one load
  // where four bytes from there stay within the sector.
  uint32_t word = 0, mask = 0;
  bool wide = false;
};

// Whether the sector at `p` carries the mark's magic.
inline bool Carries(const uint8_t* p, const PlacedMark& mark) {
  if (mark.wide) {
    uint32_t word;
    std::memcpy(&word, p + mark.byteInSector, 4);
    return (word & mark.mask) == mark.word;
  }
  return std::equal(mark.bytes, mark.bytes + mark.length, p + mark.byteInSector);
}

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
      if (known) continue;
      if (p.byteInSector + 4 <= sectorSize) {
        uint8_t word[4] = {}, mask[4] = {};
        for (uint8_t i = 0; i < p.length && i < 4; ++i) {
          word[i] = p.bytes[i];
          mask[i] = 0xFF;
        }
        std::memcpy(&p.word, word, 4);
        std::memcpy(&p.mask, mask, 4);
        p.wide = true;
      }
      placed.push_back(p);
    }
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const PlacedMark& a, const PlacedMark& b) { return a.byteInSector < b.byteInSector; });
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
  // One pass per place in the sector (the marks come sorted by it): the word
  // there is loaded once per sector for all the magics that share it.
  for (size_t g = 0; g < placed.size();) {
    size_t end = g + 1;
    while (end < placed.size() && placed[end].byteInSector == placed[g].byteInSector) ++end;
    const uint32_t at = placed[g].byteInSector;
    for (size_t j = 0; j < sectors; ++j) {
      const uint8_t* p = base + j * sectorSize;
      uint32_t word = 0;
      if (placed[g].wide) std::memcpy(&word, p + at, 4);
      for (size_t m = g; m < end; ++m) {
        const PlacedMark& mark = placed[m];
        if (mark.wide ? (word & mark.mask) != mark.word : !Carries(p, mark)) continue;
        if (j >= mark.back && j - mark.back < count) marks[j - mark.back] = 1;
      }
    }
    g = end;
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
    const uint64_t requestedLast = last;
    first = first <= kCylinderSectors ? 0 : RoundToCylinder(first);
    last = last <= kCylinderSectors ? kCylinderSectors : RoundToCylinder(last);
    ClearPartitions();
    const uint32_t sectorSize = bytesPerSector ? bytesPerSector : 512;
    progress.total = last > first ? last - first : 0;
    progress.done = 0;

    // Where copies of a volume's first structures are looked for around a
    // probed start, in whole sectors.
    std::vector<int64_t> shifts;
    for (const ReaderRow& row : ReaderRows()) {
      if (!row.probeCopy) continue;
      if (row.copyOffsets.empty()) shifts.push_back(0);
      for (int32_t offset : row.copyOffsets)
        if (offset % int64_t{sectorSize} == 0) shifts.push_back(offset / int64_t{sectorSize});
    }
    std::sort(shifts.begin(), shifts.end());
    shifts.erase(std::unique(shifts.begin(), shifts.end()), shifts.end());
    const std::vector<int64_t> here{0};
    const uint64_t before = shifts.empty() ? 0 : uint64_t(std::max<int64_t>(0, -shifts.front()));
    const uint64_t after = shifts.empty() ? 0 : uint64_t(std::max<int64_t>(0, shifts.back()));
    // Each probe reads what the tests of a start look at in one request (up
    // to the UFS2 superblock at 64 KiB) rather than a read per test; the
    // first sectors, probed one by one, are read in one request for all.
    const uint64_t reach = before + std::max<uint64_t>(after + 4, (65536 + 2048 + sectorSize - 1) / sectorSize);
    std::vector<uint8_t> buffer((kQuickScanSectors + reach) * sectorSize);
    uint64_t windowStart = 0, windowSectors = 0;  // what the buffer holds

    // Volumes found end where the next volume is likely to start.
    std::vector<uint64_t> ends;

    // Probes the start s: a volume starting there is added; otherwise the
    // copies at the given shifts from s may place one.
    auto probe = [&](uint64_t s, const std::vector<int64_t>& copyShifts) {
      ReportPosition(*this, s, first, tag);
      if (s >= diskSizeSectors) return;
      const uint64_t want = s - std::min(s, before);
      const uint64_t wantEnd = std::min(diskSizeSectors, want + reach);
      if (want < windowStart || wantEnd > windowStart + windowSectors) {
        windowStart = want;
        const uint64_t sectors = s < kQuickScanSectors ? buffer.size() / sectorSize : reach;
        windowSectors = std::min(sectors, diskSizeSectors - want);
        std::fill(buffer.begin(), buffer.begin() + windowSectors * sectorSize, 0);
        ReadSectors(buffer.data(), static_cast<uint32_t>(windowSectors * sectorSize), want);
      }
      const uint64_t from = windowStart;
      const uint64_t held = windowSectors;
      const std::span<const uint8_t> bytes(buffer.data(), held * sectorSize);
      bool added = false;
      if (CPartition* volume = ProbeVolume(bytes.subspan((s - from) * sectorSize), s)) {
        added = Append(*this, volume, tag);
      } else {
        for (int64_t shift : copyShifts) {
          if (shift < 0 && s < uint64_t(-shift)) continue;
          const uint64_t at = s + shift;
          if (at < from || at >= from + held) continue;
          if ((added = ProbeCopies(*this, bytes.subspan((at - from) * sectorSize), at, first, tag))) break;
        }
      }
      if (added) ends.push_back(EndSector(*tail, sectorSize));
    };

    // The first sectors one by one: each is a candidate start, and so a
    // candidate copy.
    uint64_t s = first;
    for (; s < kQuickScanSectors && s < last && Running == 1; ++s) probe(s, here);

    // Then, in order: two sectors per cylinder (where older tools put
    // volumes, and logical volumes behind their extended boot records),
    // every 1 MiB boundary outside the volumes found (where today's tools
    // put them), and the starts right after each volume found (where the
    // next one usually is). The boundaries have a time budget, so that a
    // disk of terabytes with little on it does not keep the quick search
    // busy for minutes; the other probes are always made.
    const uint64_t align = std::max<uint64_t>(1, kQuickScanAlignmentBytes / sectorSize);
    uint64_t cylinder = (s + kCylinderSectors - 1) / kCylinderSectors * kCylinderSectors;
    bool secondOfCylinder = false;
    const uint64_t extraLast = std::min(std::max(requestedLast, last), diskSizeSectors ? diskSizeSectors - 1 : 0);
    uint64_t boundary = (s + align - 1) / align * align;
    std::set<uint64_t> afterEnds;
    size_t endsSeen = 0;
    const auto deadline = std::chrono::steady_clock::now() + kQuickScanExtraBudget;
    bool inBudget = true;
    while (Running == 1) {
      for (; endsSeen < ends.size(); ++endsSeen) {
        const uint64_t e = ends[endsSeen];
        const uint64_t aligned = (e + align - 1) / align * align;
        for (uint64_t c : {e, e + kTrackSectors, aligned, aligned + align})
          if (c >= s) afterEnds.insert(c);
      }
      if (inBudget && std::chrono::steady_clock::now() > deadline) inBudget = false;
      const uint64_t cylinderProbe = cylinder + (secondOfCylinder ? kTrackSectors : 0);
      const bool cylinderDue = cylinder < last;
      const bool boundaryDue = inBudget && boundary <= extraLast;
      const bool afterDue = !afterEnds.empty() && *afterEnds.begin() <= extraLast;
      if (!cylinderDue && !boundaryDue && !afterDue) break;
      uint64_t next = UINT64_MAX;
      if (cylinderDue) next = cylinderProbe;
      if (boundaryDue) next = std::min(next, boundary);
      if (afterDue) next = std::min(next, *afterEnds.begin());
      bool wanted = false;
      if (cylinderDue && next == cylinderProbe) {
        wanted = true;
        if (secondOfCylinder) cylinder += kCylinderSectors;
        secondOfCylinder = !secondOfCylinder;
      }
      if (afterDue && next == *afterEnds.begin()) {
        wanted = true;
        afterEnds.erase(afterEnds.begin());
      }
      if (boundaryDue && next == boundary) {
        boundary += align;
        // A boundary inside a volume found holds that volume's data.
        wanted = wanted || !InsideListed(*this, next, sectorSize);
      }
      if (!wanted || next < s) continue;
      probe(next, shifts);
      s = next + 1;
    }
    ReportPosition(*this, Running == 1 ? last : std::min(s, last), first, tag);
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
    progress.total = last > first ? last - first : 0;
    progress.done = 0;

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
      // A copy of a volume's first structures: the volume at its true start.
      if (ProbeCopies(*this, std::span<const uint8_t>(p, available), s, first, tag)) return;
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
