// Searching a disk for the volumes its partition table no longer lists.
#include "engine/partition_search.h"

#include <algorithm>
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
#include "readers/ntfs/ntfs_controller.h"
#include "readers/ntfs/ntfs_record_candidate.h"

using zr::NtfsRecordCandidate;
using zr::NtfsSystemRecord;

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
}

// The first-bytes gate of the thorough scan: false only when no test of the
// probe can pass. `available` bytes follow `p` in memory; where the gate
// would need more it lets the probe decide.
bool MayHoldVolume(const uint8_t* p, size_t available, uint32_t sectorSize) {
  if (p[2] == 0x90) return true;                                                  // NTFS, FAT boot sectors
  if (p[0] == 'X' && p[1] == 'F' && p[2] == 'S' && p[3] == 'B') return true;      // XFS superblock
  // HFS+ header and ext superblock at byte 1024 of the volume.
  const size_t header = sectorSize > 1024 ? 1024 : 2 * size_t{sectorSize};
  if (available < header + 0x3A) return true;
  const uint8_t* h = p + header;
  if (h[0] == 'H' && (h[1] == '+' || h[1] == 'X')) return true;
  if (h[0x38] == 0x53 && h[0x39] == 0xEF) return true;
  // UFS magic (either release, either byte order) 16 or 128 sectors in.
  for (size_t sectors : {size_t{16}, size_t{128}}) {
    const size_t at = sectors * sectorSize + 1372;
    if (available < at + 4) return true;
    const uint32_t magic = zr::le32(p + at);
    if (magic == 0x19540119 || magic == 0x00011954 || magic == 0x19015419 || magic == 0x54190100) return true;
  }
  return false;
}

// The same gate for 512-byte sectors, turned round so that each sector is
// looked at once, in order, on its own first bytes: a sector that carries a
// magic marks the sector where its volume would start (itself, 2 sectors
// back for the header at byte 1024, 18 or 130 back for the UFS magic at byte
// 1372 of a superblock 16 or 128 sectors in). Marks land in marks[0, count);
// `sectors` sectors from `base` on are looked at.
void MarkCandidates(const uint8_t* base, size_t sectors, std::vector<uint8_t>& marks) {
  const size_t count = marks.size();
  auto mark = [&](size_t j, size_t back) {
    if (j >= back && j - back < count) marks[j - back] = 1;
  };
  for (size_t j = 0; j < sectors; ++j) {
    const uint8_t* p = base + j * 512;
    const uint32_t head = zr::le32(p);
    if (p[2] == 0x90 || head == 0x42534658 /* XFSB */ || head == 0x454C4946 /* FILE */) mark(j, 0);
    if ((p[0] == 'H' && (p[1] == '+' || p[1] == 'X')) || (p[0x38] == 0x53 && p[0x39] == 0xEF)) mark(j, 2);
    const uint32_t ufs = zr::le32(p + 1372 - 1024);
    if (ufs == 0x19540119 || ufs == 0x00011954 || ufs == 0x19015419 || ufs == 0x54190100) {
      mark(j, 18);
      mark(j, 130);
    }
  }
}

// Collects the $MFT and $MFTMirr records met during a thorough scan and
// rebuilds NTFS volumes from them at the end.
class RecordCollector {
 public:
  explicit RecordCollector(CDiskController& disk) : disk_(disk) {}

  void Offer(std::span<const uint8_t> record, uint64_t sector) {
    NtfsRecordCandidate candidate;
    const NtfsSystemRecord kind = zr::ParseSystemRecord(record, SectorSize(), candidate);
    if (kind == NtfsSystemRecord::None) return;
    auto& list = kind == NtfsSystemRecord::Mft ? mft_ : mirror_;
    // Two records per volume are expected; a cap keeps a hostile disk from
    // filling memory.
    if (list.size() >= kMaxCandidates) return;
    candidate.sector = sector;
    candidate.bytes.assign(record.begin(), record.end());
    list.push_back(std::move(candidate));
  }

  void Rebuild(int tag) {
    PairCopies(mft_, false, tag);
    PairCopies(mirror_, true, tag);
    PairMftWithMirror(tag);
  }

 private:
  static constexpr size_t kMaxCandidates = 4096;

  uint32_t SectorSize() const { return disk_.bytesPerSector ? disk_.bytesPerSector : 512; }

  static bool SameRecord(const NtfsRecordCandidate& a, const NtfsRecordCandidate& b) {
    return a.firstDataCluster == b.firstDataCluster && a.recordSize == b.recordSize &&
           a.clusterSize == b.clusterSize && a.creationTime == b.creationTime && a.bytes == b.bytes;
  }

  // The adjacent record of the other kind: a copy of record 1 after a copy of
  // record 0, or of record 0 before record 1.
  const NtfsRecordCandidate* Neighbour(const std::vector<NtfsRecordCandidate>& list, uint64_t sector) const {
    for (const auto& c : list)
      if (c.sector == sector) return &c;
    return nullptr;
  }

  // Adds a rebuilt volume, or marks the listed one it describes.
  void Place(CNTFS* volume, uint8_t flag, int tag) {
    if (!volume->placed) {
      delete volume;
      return;
    }
    if (CPartition* listed = volume->FindOverlapping(disk_.head)) {
      listed->PartitionFlags |= flag;
      delete volume;
      return;
    }
    Append(disk_, volume, tag);
  }

  // Two identical copies of one system record: one inside the $MFT, one
  // inside $MFTMirr. Which is which follows from the clusters the records
  // name; the formatter of Linux puts $MFTMirr after the $MFT, Windows before.
  void PairCopies(std::vector<NtfsRecordCandidate>& list, bool mirrorRecords, int tag) {
    for (size_t i = 0; i < list.size(); ++i) {
      for (size_t j = i + 1; j < list.size() && !list[i].paired; ++j) {
        NtfsRecordCandidate& a = list[i];
        NtfsRecordCandidate& b = list[j];
        if (b.paired || !SameRecord(a, b)) continue;
        const NtfsRecordCandidate& earlier = a.sector < b.sector ? a : b;
        const NtfsRecordCandidate& later = a.sector < b.sector ? b : a;
        CNTFS* volume = mirrorRecords ? FromMirrorCopies(earlier, later) : FromMftCopies(earlier, later);
        if (!volume) continue;
        a.paired = b.paired = true;
        Place(volume, partition_flags::kMftMirrorPair, tag);
      }
    }
  }

  CNTFS* FromMftCopies(const NtfsRecordCandidate& earlier, const NtfsRecordCandidate& later) {
    const uint64_t n = earlier.sectorsPerCluster, distance = later.sector - earlier.sector;
    if (n == 0 || distance % n != 0) return nullptr;
    const uint64_t l = earlier.firstDataCluster, step = distance / n;
    // $MFTMirr's own record follows either copy and names $MFTMirr's cluster.
    uint64_t mirrorCluster = 0;
    bool known = false;
    for (uint64_t s : {earlier.sector, later.sector})
      if (const auto* next = Neighbour(mirror_, s + earlier.sectorsPerRecord)) {
        mirrorCluster = next->firstDataCluster;
        known = true;
      }
    bool earlierIsMft = earlier.sector >= n * l;
    if (known && mirrorCluster == l + step) earlierIsMft = true;
    if (known && l >= step && mirrorCluster == l - step) earlierIsMft = false;
    auto* volume = earlierIsMft ? new CNTFS(&disk_, earlier, later) : new CNTFS(&disk_, later, earlier);
    return volume;
  }

  CNTFS* FromMirrorCopies(const NtfsRecordCandidate& earlier, const NtfsRecordCandidate& later) {
    // Record 1 of each table: the $MFT's first record lies one record before.
    const uint64_t n = earlier.sectorsPerCluster, spr = earlier.sectorsPerRecord;
    const uint64_t mirrorOffset = n * earlier.firstDataCluster + spr;
    if (n == 0 || earlier.sector < spr) return nullptr;
    // Prefer $MFT first, $MFTMirr after it; else the other way round.
    for (const auto* mirrorCopy : {&later, &earlier}) {
      const auto* mftCopy = mirrorCopy == &later ? &earlier : &later;
      if (mirrorCopy->sector < mirrorOffset) continue;
      const uint64_t start = mirrorCopy->sector - mirrorOffset;
      if (mftCopy->sector < start + spr || (mftCopy->sector - spr - start) % n != 0) continue;
      NtfsRecordCandidate mft = *mftCopy;
      mft.sector = mftCopy->sector - spr;
      mft.firstDataCluster = (mft.sector - start) / n;
      if (mft.firstDataCluster == 0) continue;
      return new CNTFS(&disk_, mft, *mirrorCopy, partition_flags::kMftMirrorPair);
    }
    return nullptr;
  }

  void PairMftWithMirror(int tag) {
    for (auto& m : mft_) {
      for (auto& r : mirror_) {
        if (m.paired) break;
        if (r.paired || m.sectorsPerRecord != r.sectorsPerRecord || m.sectorsPerCluster != r.sectorsPerCluster ||
            m.clusterSize != r.clusterSize || m.creationTime != r.creationTime)
          continue;
        // A volume that would start before sector 0 or beyond the disk is
        // left out by the constructor (placed = false).
        m.paired = r.paired = true;
        Place(new CNTFS(&disk_, m, r, partition_flags::kMftRecords), partition_flags::kMftRecords, tag);
      }
    }
  }

  CDiskController& disk_;
  std::vector<NtfsRecordCandidate> mft_;
  std::vector<NtfsRecordCandidate> mirror_;
};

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
    const uint64_t lookahead = 128 + std::max<uint64_t>(2048, 8192) / sectorSize + 1;
    std::vector<uint8_t> buffer((kSearchRequestSectors + lookahead) * sectorSize);
    std::vector<uint8_t> record(8192);
    RecordCollector collector(*this);
    ProgressTotal = last > first ? last - first : 0;
    ProgressDone = 0;

    // Probes one sector; `available` bytes of the disk follow it in memory.
    // The full tests of one sector that passed a gate.
    std::vector<uint8_t> marks;
    marks.reserve(kSearchRequestSectors);
    auto examine = [&](const uint8_t* p, size_t available, uint64_t s) {
      if (CPartition* volume = ProbeVolume(std::span<const uint8_t>(p, available), s)) {
        Append(*this, volume, tag);
        return;
      }
      if (!LooksLikeFileRecord(p)) return;
      const uint32_t size = CandidateRecordSize(std::span<const uint8_t>(p, sectorSize), sectorSize);
      if (size == 0) return;
      if (available >= size) {
        collector.Offer(std::span<const uint8_t>(p, size), s);
      } else if (s + size / sectorSize <= diskSizeSectors) {
        std::fill(record.begin(), record.end(), 0);
        if (ReadSectors(record.data(), size, s) == 0) collector.Offer(std::span<const uint8_t>(record.data(), size), s);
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
        if (MayHoldVolume(buffer.data(), sectorSize, sectorSize) || LooksLikeFileRecord(buffer.data()))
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
      if (sectorSize == 512) {
        marks.assign(count, 0);
        MarkCandidates(buffer.data(), held, marks);
        for (uint64_t i = 0; i < count && Running == 1; ++i)
          if (marks[i]) examine(buffer.data() + i * 512, heldBytes - i * 512, s + i);
      } else {
        for (uint64_t i = 0; i < count && Running == 1; ++i) {
          const size_t offset = i * sectorSize;
          if (MayHoldVolume(buffer.data() + offset, heldBytes - offset, sectorSize) ||
              LooksLikeFileRecord(buffer.data() + offset))
            examine(buffer.data() + offset, heldBytes - offset, s + i);
        }
      }
      if (Running != 1) break;
      // Keep what was read beyond this request for the next one.
      const uint64_t kept = held - count;
      std::memmove(buffer.data(), buffer.data() + count * sectorSize, kept * sectorSize);
      held = kept;
      s += count;
    }
    ReportPosition(*this, std::min(s, last), first, tag);
    collector.Rebuild(tag);
    return static_cast<int>(Running.load());
  });
}
