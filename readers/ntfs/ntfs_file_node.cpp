#include "readers/ntfs/ntfs_file_node.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content_output.h"
#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/file_data.h"
#include "engine/process_log.h"
#include "engine/progress.h"
#include "readers/ntfs/ondisk/lznt1.h"

namespace {
// A compression unit larger than this is damage (16 clusters of 64 KiB is
// the largest a formatter makes compressible).
constexpr uint64_t kMaxUnitBytes = uint64_t(4) << 20;
}  // namespace

CNTFSFileNode::~CNTFSFileNode() = default;

std::u16string CNTFSFileNode::StreamName() const {
  if (!(flags & NodeFlags::kStream)) return {};
  // A file's name may hold ':' (POSIX names); a stream's never does.
  const size_t colon = name.rfind(u':');
  return colon == std::u16string::npos ? std::u16string() : name.substr(colon + 1);
}

bool CNTFSFileNode::LoadFile(NtfsFile& file) {
  if (!volume || !volume->Attached()) return false;
  std::vector<uint8_t> record;
  NtfsRecordHeader header;
  uint64_t byte = 0;
  // Through the $MFT's map when the record lies where the map says; a
  // record found by the Turbo Scan is read where it was found.
  if (volume->Mounted() && volume->RecordByte(id, byte) && volume->SourceSectorOf(byte) == dataStartSector) {
    if (!volume->ReadRecord(id, record, header)) return false;
    volume->Gather(std::move(record), header, id, file);
    return true;
  }
  const uint64_t base = volume->ByteOfSourceSector(dataStartSector);
  if (base == UINT64_MAX) return false;
  // A source sector larger than a record holds several: the one carrying
  // this number, or the first.
  const uint32_t sourceSector = volume->SourceSectorSize();
  for (uint64_t at = base; at < base + sourceSector; at += 512) {
    if (!volume->ReadRecordAt(at, record, header)) continue;
    if (header.hasOwnNumber && header.ownNumber != id && sourceSector > 512) continue;
    volume->Gather(std::move(record), header, id, file, at);
    return true;
  }
  return false;
}

bool CNTFSFileNode::Emit(ContentOutput& output, const uint8_t* bytes, uint64_t count) {
  if (count == 0) return true;
  if (!controller) return false;
  if (!output.IsPreview()) controller->progress.done += count;
  return output.Write(bytes, static_cast<size_t>(count)) == 0;
}

int CNTFSFileNode::WriteContent(ContentOutput& output, CopyReport& report) {
  if (!volume || !controller) return 0;
  NtfsFile file;
  if (!LoadFile(file)) return 0;
  // What the record could not give whole is said with the file it damages.
  if (file.header.tornInUse)
    volume->Log("File record " + std::to_string(id) + ": update sequence check failed",
                "NTFS: sector " + std::to_string(file.header.firstTornSector) +
                    " of the record is torn; the file is saved from the record as read",
                kLogError);
  else if (!file.damage.empty())
    volume->Log("File record " + std::to_string(id) + " damaged", "NTFS: " + file.damage, kLogError);
  else if (const std::string missing = CNTFS::MissingData(file); !missing.empty() && !IsFolder())
    volume->Log("File record " + std::to_string(id) + " damaged", "NTFS: " + missing, kLogError);
  const NtfsDataLayout data = volume->DataOf(file, StreamName());
  if (flags & NodeFlags::kSymlink) {
    // The target alone, as the walk sized it (a link made since is another).
    const std::string target = volume->LinkTargetOf(file, data);
    if (target.empty() || target.size() != size) return 0;
    return Emit(output, reinterpret_cast<const uint8_t*>(target.data()), target.size()) ? 1 : 0;
  }
  if (!data.present) return size == 0 ? 1 : 0;
  if (data.resident) {
    const uint64_t length = std::min<uint64_t>(size, data.residentValue.size());
    return Emit(output, data.residentValue.data(), length) ? 1 : 0;
  }
  if (!data.complete)
    volume->Log("File record " + std::to_string(id) + ": run list damaged",
                "NTFS $DATA; what the damaged part maps is saved as zeros", kLogError);
  if (data.compressed) return WriteCompressed(data, output, report);
  const uint64_t cluster = volume->ClusterBytes();
  std::vector<DataRun> runs;
  for (const zr::NtfsRun& run : data.runs) {
    // A hole is zeros, and as much the file's as its data: a file extended
    // without being written (a sparse tail) keeps its size.
    if (run.sparse) {
      runs.push_back({run.vcn * cluster, 0, run.length * cluster, true});
      continue;
    }
    DataRun r{run.vcn * cluster, run.lcn * cluster, run.length * cluster, false};
    // What lies past the initialised size was never written: zeros.
    const uint64_t initialised = data.initializedSize;
    if (r.fileOffset >= initialised) {
      r.zeros = true;
      runs.push_back(r);
    } else if (r.fileOffset + r.length > initialised) {
      const uint64_t kept = initialised - r.fileOffset;
      runs.push_back({r.fileOffset, r.volumeOffset, kept, false});
      runs.push_back({r.fileOffset + kept, r.volumeOffset + kept, r.length - kept, true});
    } else {
      runs.push_back(r);
    }
  }
  std::string note;
  const uint64_t trusted = TrustedFileSize(size, runs, note);
  if (!note.empty()) volume->Log("File record " + std::to_string(id) + ": " + note, "NTFS $DATA size", kLogError);
  return WriteFileRuns(*this, *volume, runs, trusted, static_cast<uint32_t>(cluster), output);
}

int CNTFSFileNode::WriteCompressed(const NtfsDataLayout& data, ContentOutput& output, CopyReport& report) {
  const uint64_t cluster = volume->ClusterBytes();
  // A size far beyond what the runs cover is damage, as for plain data.
  std::vector<DataRun> covered;
  for (const zr::NtfsRun& run : data.runs)
    if (!run.sparse) covered.push_back({run.vcn * cluster, run.lcn * cluster, run.length * cluster, false});
  if (!data.runs.empty())
    covered.push_back({data.runs.back().vcn * cluster, 0, data.runs.back().length * cluster, true});
  std::string note;
  const uint64_t size = TrustedFileSize(this->size, covered, note);
  if (!note.empty()) volume->Log("File record " + std::to_string(id) + ": " + note, "NTFS $DATA size", kLogError);
  const uint64_t perUnit = data.compressionUnitClusters;
  const uint64_t unitBytes = perUnit * cluster;
  if (unitBytes == 0 || unitBytes > kMaxUnitBytes) {
    volume->Log("File record " + std::to_string(id) + ": compression unit of " + std::to_string(unitBytes) + " bytes",
                "NTFS compressed $DATA; units above 4 MiB are not read", kLogError);
    return 0;
  }
  std::vector<uint8_t> gathered(unitBytes), unit(unitBytes);
  size_t run = 0;
  // Units that decode badly, and compressed units with an unreadable
  // sector: what they cannot give is written as zeros and counted in the
  // report as unreadable, over what the source charged for the sectors.
  uint64_t damagedUnits = 0, firstDamaged = 0, unreadableUnits = 0, firstUnreadable = 0;
  std::string firstWhy;
  const auto noteUnit = [](uint64_t& count, uint64_t& first, uint64_t offset) {
    if (count++ == 0) first = offset;
  };
  const uint32_t sourceSector = volume->SourceSectorSize();
  for (uint64_t offset = 0; offset < size; offset += unitBytes) {
    if (!controller->WaitWhilePaused()) return 0;
    const uint64_t firstVcn = offset / cluster;
    const uint64_t unitLength = std::min(unitBytes, size - offset);
    // The unit's clusters: data clusters first, then sparse ones when the
    // unit is compressed.
    uint64_t stored = 0;
    const uint64_t lostBefore = UnreadableSectorsOnThisThread();
    for (uint64_t c = 0; c < perUnit; ++c) {
      const uint64_t vcn = firstVcn + c;
      while (run < data.runs.size() && data.runs[run].vcn + data.runs[run].length <= vcn) ++run;
      if (run >= data.runs.size() || data.runs[run].vcn > vcn || data.runs[run].sparse) continue;
      const uint64_t lcn = data.runs[run].lcn + (vcn - data.runs[run].vcn);
      if (const uint32_t error =
              volume->ReadBytes(gathered.data() + stored * cluster, static_cast<uint32_t>(cluster), lcn * cluster);
          error != 0) {
        volume->Log("File record " + std::to_string(id) + ": compression unit at byte " + std::to_string(offset) +
                        " unreadable",
                    "NTFS compressed $DATA: cluster " + std::to_string(lcn) + " could not be read (code " +
                        std::to_string(error) + "); the file is not saved past it",
                    kLogError);
        return 0;
      }
      ++stored;
    }
    const uint64_t lost = UnreadableSectorsOnThisThread() - lostBefore;
    const uint64_t charged = std::min(unitLength, lost * sourceSector);
    if (stored == perUnit) {
      // Stored as it is: the readable sectors are good, the rest zeros
      // (the source has charged them).
      std::memcpy(unit.data(), gathered.data(), unitBytes);
    } else {
      std::fill(unit.begin(), unit.end(), 0);
      if (lost) {
        // A compressed unit with a sector missing decodes to nothing it can
        // vouch for: what its chunks before the hole give is kept, the unit
        // is counted unreadable.
        noteUnit(unreadableUnits, firstUnreadable, offset);
        report.unreadableBytes += unitLength - charged;
        if (stored) zr::Lznt1Decompress(std::span(gathered).first(stored * cluster), unit);
      } else if (stored) {
        size_t good = 0;
        if (zr::NtfsCheck decoded = zr::Lznt1Decompress(std::span(gathered).first(stored * cluster), unit, &good);
            !decoded) {
          if (damagedUnits == 0) firstWhy = decoded.why;
          noteUnit(damagedUnits, firstDamaged, offset);
          // From the refused chunk on, the unit is not what the file held.
          report.unreadableBytes += unitLength - std::min<uint64_t>(unitLength, good);
        }
      }
    }
    // What lies past the initialised size was never written.
    if (offset + unitBytes > data.initializedSize) {
      const uint64_t from = data.initializedSize > offset ? data.initializedSize - offset : 0;
      std::fill(unit.begin() + static_cast<ptrdiff_t>(from), unit.end(), 0);
    }
    if (!Emit(output, unit.data(), std::min(unitBytes, size - offset))) return 0;
  }
  if (unreadableUnits)
    volume->Log("File record " + std::to_string(id) + ": compressed data unreadable",
                "NTFS LZNT1: " + std::to_string(unreadableUnits) + " compression unit(s) of " +
                    std::to_string(unitBytes) + " bytes hold unreadable sectors (the first at byte " +
                    std::to_string(firstUnreadable) + "); saved as far as they decode, the rest as zeros",
                kLogError);
  if (damagedUnits)
    volume->Log("File record " + std::to_string(id) + ": compressed data damaged",
                "NTFS LZNT1: " + std::to_string(damagedUnits) + " compression unit(s) fail to decode (the first at byte " +
                    std::to_string(firstDamaged) + ": " + firstWhy + "); saved as far as they decode",
                kLogError);
  return 1;
}

int CNTFSFileNode::GetCondition(uint64_t) {
  if (IsFolder() || (flags & NodeFlags::kLive)) return 1;
  if (!volume) return 0;
  // The walk that lists the record has its layout in hand.
  NtfsDataLayout loaded;
  const NtfsDataLayout* data = volume->LayoutBeingListed(id, dataStartSector);
  NtfsFile file;
  if (!data) {
    if (!LoadFile(file)) return 0;
    loaded = volume->DataOf(file, StreamName());
    data = &loaded;
  }
  if (!data->present || data->resident) return 1;
  if (!volume->primaryBitmap) return 0;
  return AnyClusterUsed(*data) ? 2 : 1;
}

bool CNTFSFileNode::AnyClusterUsed(const NtfsDataLayout& data) const {
  // Only the clusters that hold the file's bytes, and no more of them than
  // the volume has: a run list that maps the volume over and over is not
  // checked over and over.
  const uint64_t clusterBytes = volume->ClusterBytes();
  if (clusterBytes == 0) return true;
  const uint64_t needed = data.realSize / clusterBytes + (data.realSize % clusterBytes ? 1 : 0);
  uint64_t budget = volume->ClusterCount();
  for (const zr::NtfsRun& run : data.runs) {
    if (run.sparse || run.vcn >= needed) continue;
    const uint64_t count = std::min({run.length, needed - run.vcn, budget});
    budget -= count;
    for (uint64_t c = 0; c < count; ++c) {
      const uint64_t cluster = run.lcn + c;
      if (volume->IsUnitUsed(static_cast<uint32_t>(cluster), static_cast<uint32_t>(cluster >> 32), 0)) return true;
    }
  }
  return false;
}

int CNTFSFileNode::CheckDataClusters() {
  if (flags & NodeFlags::kLive) return 1;
  NtfsFile file;
  if (!LoadFile(file)) return 2;
  const NtfsDataLayout data = volume->DataOf(file, StreamName());
  if (!data.present) return 2;
  if (data.resident) return 1;
  return AnyClusterUsed(data) ? 2 : 1;
}
