// Finding NTFS volumes whose boot sectors are lost: the thorough search hands
// over every sector that starts a file record, and the $MFT's and $MFTMirr's
// own records, which stay as they were written at format time, place the
// volume.
#include "readers/ntfs/ntfs_record_search.h"

#include <vector>

#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "readers/ntfs/ntfs_controller.h"
#include "readers/ntfs/ntfs_record_candidate.h"

using zr::NtfsRecordCandidate;
using zr::NtfsSystemRecord;

namespace {

// Collects the $MFT and $MFTMirr records met during a thorough scan and
// rebuilds NTFS volumes from them at the end.
class RecordCollector final : public zr::VolumeRecordSearch {
 public:
  RecordCollector(CDiskController& disk, zr::AppendVolume append) : disk_(disk), append_(std::move(append)) {}

  uint32_t RecordSize(std::span<const uint8_t> sector) override {
    if (sector.size() < 8 || !zr::LooksLikeFileRecord(sector.data())) return 0;
    return zr::CandidateRecordSize(sector, SectorSize());
  }

  void Offer(std::span<const uint8_t> record, uint64_t sector) override {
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

  void Rebuild() override {
    PairCopies(mft_, false);
    PairCopies(mirror_, true);
    PairMftWithMirror();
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
  void Place(CNTFS* volume, uint8_t flag) {
    if (!volume->placed) {
      delete volume;
      return;
    }
    if (CPartition* listed = volume->FindOverlapping(disk_.head)) {
      listed->PartitionFlags |= flag;
      delete volume;
      return;
    }
    append_(volume);
  }

  // Two identical copies of one system record: one inside the $MFT, one
  // inside $MFTMirr. Which is which follows from the clusters the records
  // name; the formatter of Linux puts $MFTMirr after the $MFT, Windows before.
  void PairCopies(std::vector<NtfsRecordCandidate>& list, bool mirrorRecords) {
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
        Place(volume, partition_flags::kMftMirrorPair);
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

  void PairMftWithMirror() {
    for (auto& m : mft_) {
      for (auto& r : mirror_) {
        if (m.paired) break;
        if (r.paired || m.sectorsPerRecord != r.sectorsPerRecord || m.sectorsPerCluster != r.sectorsPerCluster ||
            m.clusterSize != r.clusterSize || m.creationTime != r.creationTime)
          continue;
        // A volume that would start before sector 0 or beyond the disk is
        // left out by the constructor (placed = false).
        m.paired = r.paired = true;
        Place(new CNTFS(&disk_, m, r, partition_flags::kMftRecords), partition_flags::kMftRecords);
      }
    }
  }

  CDiskController& disk_;
  zr::AppendVolume append_;
  std::vector<NtfsRecordCandidate> mft_;
  std::vector<NtfsRecordCandidate> mirror_;
};

}  // namespace

std::unique_ptr<zr::VolumeRecordSearch> MakeNtfsRecordSearch(CDiskController& disk, zr::AppendVolume append) {
  return std::make_unique<RecordCollector>(disk, std::move(append));
}
