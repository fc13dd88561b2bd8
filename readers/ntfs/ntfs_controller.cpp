#include "readers/ntfs/ntfs_controller.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <unordered_set>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/process_log.h"
#include "engine/progress.h"
#include "engine/stream_io.h"
#include "engine/utf.h"
#include "readers/ntfs/ntfs_file_node.h"
#include "readers/ntfs/ondisk/reparse.h"

using zr::le16;
using zr::le32;
using zr::le64;

CNTFS::CNTFS(uint32_t kind) : CPartition(kind) {}

CNTFS::~CNTFS() = default;

namespace {

// The creation and modification times of $STANDARD_INFORMATION or $FILE_NAME
// as the store keeps them.
NodeTimes NtfsTimes(uint64_t creation, uint64_t modification) {
  const zr::NtfsUnixTime created = zr::NtfsTimeToUnixTime(creation), modified = zr::NtfsTimeToUnixTime(modification);
  return {{created.seconds, created.nanoseconds}, {modified.seconds, modified.nanoseconds}};
}

}  // namespace

namespace {
// A clusters-per-record byte: negative n means 2^-n bytes, positive n clusters.
uint32_t RecordBytes(int8_t value, uint64_t clusterBytes) {
  // A value of -10 gives 1 << 10 = 1024 bytes. Zero stands for an unusable size: GeometryUsable
  // refuses it for file records, and TurboScan replaces it by 4096 for index blocks.
  if (value < 0) return -value < 31 ? 1u << -value : 0;
  const uint64_t bytes = static_cast<uint64_t>(value) * clusterBytes;
  return bytes <= UINT32_MAX ? static_cast<uint32_t>(bytes) : 0;
}
}  // namespace

// Reads up to byte 0x50 of the boot sector, so the span must hold at least that much. A zero
// sector size becomes 512, which keeps the divisions below valid.
CNTFS::CNTFS(CDiskController* owner_, uint64_t bootSectorNumber, std::span<const uint8_t> boot)
    : CPartition(owner_, bootSectorNumber, le16(boot, 0x0B) ? le16(boot, 0x0B) : 512, le64(boot, 0x48),
                 le64(boot, 0x28), boot[0x0D], partition_flags::kBootSector) {
  VolumeKind = volume_kind::kNtfs;
  // Clusters of 128 KiB and more are written as a negative power of two.
  const uint8_t perCluster = boot[0x0D];
  // Byte 0xF8 is 248, so 256 - 248 = 8 gives 256 sectors, or 128 KiB with 512-byte sectors. An
  // exponent of 32 or more gives 0, a cluster size GeometryUsable refuses.
  const uint64_t sectors = perCluster <= 0x80 ? perCluster : (256 - perCluster < 32 ? 1ull << (256 - perCluster) : 0);
  SetClusterBytes(sectors * bytesPerSector);
  MftCluster = le64(boot, 0x30);
  MftMirrCluster = le64(boot, 0x38);
  uint64_t mftByte = 0;
  if (!zr::MulOverflows(clusterBytes_, MftCluster, mftByte)) MftStartSector = SourceSectorOf(mftByte);
  IndexRecordSize = RecordBytes(static_cast<int8_t>(boot[0x44]), clusterBytes_);
  FileRecordSize = RecordBytes(static_cast<int8_t>(boot[0x40]), clusterBytes_);
  // These two counts have one byte each and stop at 255; the sizes in bytes above are the exact
  // values.
  SectorsPerIndexRecord = static_cast<uint8_t>(std::min<uint32_t>(IndexRecordSize / bytesPerSector, 255));
  SectorsPerFileRecord = static_cast<uint8_t>(std::min<uint32_t>(FileRecordSize / bytesPerSector, 255));
}

// Keeps the exact 64-bit size and its 32-bit copy in step, so change them only through here. The
// copy stops at the maximum, because 4 GiB would otherwise wrap to 0.
void CNTFS::SetClusterBytes(uint64_t bytes) {
  clusterBytes_ = bytes;
  clusterSize = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

namespace {

// A volume rebuilt from records has no boot sector to give its size. The
// formatter of Linux puts $MFTMirr in the middle of the volume, so twice its
// offset is the best estimate when it lies beyond the $MFT; otherwise (the
// Windows layout keeps it near the start) the volume is taken to run to the
// end of the disk. Either way it covers both tables and stays on the disk.
uint64_t EstimatedSize(uint64_t start, uint64_t sectorsPerCluster, uint64_t mftCluster, uint64_t mirrorCluster,
                       uint64_t diskSectors) {
  const uint64_t rest = diskSectors > start ? diskSectors - start : 0;
  uint64_t size = rest;
  uint64_t doubled = 0;
  // With 8 sectors per cluster and the mirror at cluster 1000, the estimate is 16000 sectors, or
  // less if the disk ends sooner.
  if (mirrorCluster > mftCluster && !zr::MulOverflows(2 * sectorsPerCluster, mirrorCluster, doubled))
    size = std::min(doubled, rest);
  // The + 1 takes in the farther table's first cluster: for cluster 1000 and 8 sectors per
  // cluster, at least 8008 sectors.
  const uint64_t needed = (std::max(mftCluster, mirrorCluster) + 1) * sectorsPerCluster;
  return std::min(std::max(size, needed), rest);
}

}  // namespace

CNTFS::CNTFS(CDiskController* owner_, const zr::NtfsRecordCandidate& mftCopy,
             const zr::NtfsRecordCandidate& mirrorCopy)
    : CNTFS(owner_, mftCopy, mirrorCopy, partition_flags::kMftMirrorPair) {
  // Both copies name the $MFT's cluster; where the second copy lies gives
  // the $MFTMirr's cluster.
  const uint64_t n = sectorsPerCluster;
  if (!placed || mirrorCopy.sector < volumeStart || (mirrorCopy.sector - volumeStart) % n != 0) {
    placed = false;
    return;
  }
  MftMirrCluster = (mirrorCopy.sector - volumeStart) / n;
  size = EstimatedSize(volumeStart, n, MftCluster, MftMirrCluster, SourceBytes() / SourceSectorSize());
}

CNTFS::CNTFS(CDiskController* owner_, const zr::NtfsRecordCandidate& mft, const zr::NtfsRecordCandidate& mirror,
             uint8_t partitionFlags)
    : CPartition(owner_, 0, mft.sectorsPerCluster ? mft.clusterSize / mft.sectorsPerCluster : 512, 0, 0,
                 mft.sectorsPerCluster, partitionFlags) {
  VolumeKind = volume_kind::kNtfs;
  SetClusterBytes(mft.clusterSize);
  MftStartSector = mft.sector;
  MftCluster = mft.firstDataCluster;
  MftMirrCluster = mirror.firstDataCluster;
  FileRecordSize = mft.recordSize;
  SectorsPerFileRecord = mft.sectorsPerRecord;
  SectorsPerIndexRecord = 8;
  IndexRecordSize = 8u * SourceSectorSize();
  // The $MFT's first record lies at start + sectors per cluster x its cluster.
  uint64_t offset = 0;
  const uint64_t diskSectors = SourceBytes() / SourceSectorSize();
  if (sectorsPerCluster == 0 || zr::MulOverflows(sectorsPerCluster, MftCluster, offset) || offset > mft.sector ||
      mft.sector - offset >= diskSectors) {
    placed = false;
    return;
  }
  volumeStart = foundLocation = mft.sector - offset;
  size = EstimatedSize(volumeStart, sectorsPerCluster, MftCluster, MftMirrCluster, diskSectors);
}

namespace {
// Size is left out, since it may be an estimate; FindDuplicate compares it separately.
bool SameLayout(const CNTFS& a, const CNTFS& b) {
  return a.MftCluster == b.MftCluster && a.MftMirrCluster == b.MftMirrCluster && a.clusterSize == b.clusterSize &&
         a.FileRecordSize == b.FileRecordSize;
}
}  // namespace

// Finds a volume of the same layout that starts at this one's start or at most one cluster before
// it. With 8 sectors per cluster and this start at 2056, a volume at 2048 matches, but one at 2047
// or 2057 does not. This volume may itself be in the list, as it is skipped.
CPartition* CNTFS::FindOverlapping(CPartition* head) {
  for (CPartition* p = head; p; p = p->Next) {
    auto* other = p->VolumeKind == volume_kind::kNtfs ? dynamic_cast<CNTFS*>(p) : nullptr;
    if (!other || other == this || !SameLayout(*this, *other)) continue;
    if (other->volumeStart <= volumeStart && volumeStart - other->volumeStart <= sectorsPerCluster) return other;
  }
  return nullptr;
}

// Stricter than FindOverlapping: found location, size and serial must all be equal too.
CPartition* CNTFS::FindDuplicate(CPartition* head) {
  for (CPartition* p = head; p; p = p->Next) {
    auto* other = p->VolumeKind == volume_kind::kNtfs ? dynamic_cast<CNTFS*>(p) : nullptr;
    if (!other || other == this || !SameLayout(*this, *other)) continue;
    if (other->foundLocation == foundLocation && other->size == size && other->serial == serial) return other;
  }
  return nullptr;
}

// --- geometry and record access ---

namespace {

// Zero needs its own test, since 0 & (0 - 1) is 0 as well.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Runs kept for one attribute: beyond this the list is damage, or more than
// a recovery tool should hold in memory.
constexpr size_t kMaxRuns = size_t(1) << 20;
// Extension records followed for one file, and attribute-list bytes read.
constexpr size_t kMaxExtensionRecords = 512;
constexpr uint64_t kMaxAttributeListBytes = uint64_t(4) << 20;
constexpr size_t kMaxAttributeListEntries = 65536;
// The cluster bitmap kept in memory: 2^32 clusters.
constexpr uint64_t kMaxBitmapBytes = uint64_t(512) << 20;
// Names a file is filed under (hard links: up to 1024 on NTFS, each with
// its DOS alias at most), and the named streams listed for one file.
constexpr size_t kMaxNames = 2048;
constexpr size_t kMaxStreams = 256;
// UTF-16 units of a link target (the system's 4096-byte limit).
constexpr size_t kMaxLinkTargetUnits = 4096;
constexpr uint64_t kScanBatchBytes = uint64_t(1) << 20;
constexpr uint64_t kTurboChunkBytes = uint64_t(4) << 20;
// Bytes of directory index blocks kept for the end of a Turbo Scan (16384
// blocks of 4 KiB, 1024 of 64 KiB); beyond them, blocks are taken as they
// are met.
constexpr uint64_t kMaxIndexBlockBytes = uint64_t(64) << 20;
// The id of "Lost Folders" (the row's), and the root's record.
constexpr uint64_t kLostFolders = 6;
constexpr uint64_t kRootRecord = 5;

// The system files, never listed. The root is left out by its own test.
bool IsSystemName(const std::u16string& name) {
  static const char* const kNames[] = {"$MFT",    "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
                                       "$Bitmap", "$Boot",    "$BadClus", "$Secure", "$UpCase"};
  // The comparison is exact, including case. Since an ordinary file may carry one of these names,
  // AddFile also looks at the record number or the parent before it leaves a file out.
  for (const char* n : kNames) {
    if (name.size() != std::strlen(n)) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = name[i] == static_cast<char16_t>(n[i]);
    if (same) return true;
  }
  return false;
}

// Each byte becomes one UTF-16 unit, which is right for ASCII only, such as "#123".
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

bool CNTFS::GeometryUsable() const {
  return Attached() && bytesPerSector >= 256 && IsPowerOfTwo(clusterBytes_) && clusterBytes_ >= 512 &&
         clusterBytes_ <= (uint64_t(1) << 31) && IsPowerOfTwo(FileRecordSize) && FileRecordSize >= 512 &&
         FileRecordSize <= 65536;
}

std::string CNTFS::GeometryProblem() const {
  if (bytesPerSector < 256) return "bytes per sector " + std::to_string(bytesPerSector) + " is below 256";
  if (!IsPowerOfTwo(clusterBytes_) || clusterBytes_ < 512 || clusterBytes_ > (uint64_t(1) << 31))
    return "cluster size " + std::to_string(clusterBytes_) + " is no power of two from 512 to 2^31";
  if (!IsPowerOfTwo(FileRecordSize) || FileRecordSize < 512 || FileRecordSize > 65536)
    return "file record size " + std::to_string(FileRecordSize) + " is no power of two from 512 to 65536";
  if (MftCluster == 0) return "$MFT cluster is 0";
  return {};
}

// Rounds down to whole clusters. DataOf and Gather pass it to the run-list decoder as the volume's
// limit.
uint64_t CNTFS::ClusterCount() const { return clusterBytes_ ? SizeInBytes() / clusterBytes_ : 0; }

// Returns 1 for a cluster the bitmap does not cover, so that nothing is called free without proof.
// Cluster 19 is bit 3 of byte 2. The third argument is ignored.
int CNTFS::IsUnitUsed(uint32_t low, uint32_t high, int) {
  const uint64_t cluster = uint64_t(high) << 32 | low;
  if (!primaryBitmap || cluster / 8 >= BitmapBytes) return 1;
  return (primaryBitmap[cluster / 8] >> (cluster % 8)) & 1;
}

// Holes in the map read as zeros and do not count as failure. A failed run makes the result false,
// but the runs after it are still read, so a batch keeps what can be had.
bool CNTFS::ReadMftBytes(uint8_t* buffer, uint32_t length, uint64_t offset) {
  std::memset(buffer, 0, length);
  const uint64_t end = offset + length;
  bool ok = true;
  // Finds the first run that ends after the offset, which needs the map sorted by file offset.
  // With runs 0 to 65536 and 65536 to 131072, offset 65536 passes over the first and lands on the
  // second.
  auto run = std::upper_bound(mftMap_.begin(), mftMap_.end(), offset,
                              [](uint64_t at, const DataRun& r) { return at < r.fileOffset + r.length; });
  for (; run != mftMap_.end() && run->fileOffset < end; ++run) {
    const uint64_t from = std::max(offset, run->fileOffset);
    const uint64_t to = std::min(end, run->fileOffset + run->length);
    if (ReadBytes(buffer + (from - offset), static_cast<uint32_t>(to - from), run->volumeOffset + (from - run->fileOffset)) != 0)
      ok = false;
  }
  return ok;
}

// Gives the volume byte where a record starts. On false, for a number past the end or in a hole,
// the output is left as it was.
bool CNTFS::RecordByte(uint64_t number, uint64_t& byte) const {
  uint64_t offset = 0;
  if (zr::MulOverflows(number, FileRecordSize, offset) || offset >= mftBytes_) return false;
  auto run = std::upper_bound(mftMap_.begin(), mftMap_.end(), offset,
                              [](uint64_t at, const DataRun& r) { return at < r.fileOffset + r.length; });
  if (run == mftMap_.end() || run->fileOffset > offset) return false;
  byte = run->volumeOffset + (offset - run->fileOffset);
  return true;
}

namespace {
bool Refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}
}  // namespace

bool CNTFS::ReadRecord(uint64_t number, std::vector<uint8_t>& out, NtfsRecordHeader& header, std::string* why) {
  uint64_t offset = 0;
  if (!GeometryUsable() || zr::MulOverflows(number, FileRecordSize, offset) || offset >= mftBytes_)
    return Refuse(why, "record number " + std::to_string(number) + " lies past the $MFT's " +
                           std::to_string(mftBytes_ / std::max<uint32_t>(FileRecordSize, 1)) + " records");
  out.resize(FileRecordSize);
  if (!ReadMftBytes(out.data(), FileRecordSize, offset)) return Refuse(why, "unreadable");
  const zr::NtfsCheck check = zr::PrepareFileRecord(out, bytesPerSector, header);
  return check ? true : Refuse(why, check.why);
}

bool CNTFS::ReadRecordAt(uint64_t byte, std::vector<uint8_t>& out, NtfsRecordHeader& header, std::string* why) {
  if (!GeometryUsable() || byte >= SizeInBytes() || SizeInBytes() - byte < FileRecordSize)
    return Refuse(why, "byte " + std::to_string(byte) + " leaves no whole record inside the volume");
  out.resize(FileRecordSize);
  if (ReadBytes(out.data(), FileRecordSize, byte) != 0) return Refuse(why, "unreadable");
  const zr::NtfsCheck check = zr::PrepareFileRecord(out, bytesPerSector, header);
  return check ? true : Refuse(why, check.why);
}

namespace {

// Reads the first `length` bytes an attribute's runs map (holes as zeros).
bool ReadRunBytes(CNTFS& volume, const std::vector<zr::NtfsRun>& runs, uint8_t* buffer, uint64_t length) {
  std::memset(buffer, 0, length);
  const uint64_t cluster = volume.ClusterBytes();
  for (const zr::NtfsRun& run : runs) {
    uint64_t from = 0, runBytes = 0;
    // Runs must come in VCN order, because the first one at or past the wanted length ends the
    // loop. VCN 2 with 4096-byte clusters starts at byte 8192.
    if (zr::MulOverflows(run.vcn, cluster, from) || from >= length) break;
    if (run.sparse) continue;
    if (zr::MulOverflows(run.length, cluster, runBytes)) runBytes = UINT64_MAX;
    const uint64_t count = std::min(runBytes, length - from);
    for (uint64_t done = 0; done < count;) {
      // ReadBytes gets a 32-bit length, so long runs are read in pieces of at most 16 MiB.
      const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count - done, uint64_t(1) << 24));
      if (volume.ReadBytes(buffer + from + done, piece, run.lcn * cluster + done) != 0) return false;
      done += piece;
    }
  }
  return true;
}

}  // namespace

void CNTFS::Gather(std::vector<uint8_t> base, const NtfsRecordHeader& header, uint64_t number, NtfsFile& out,
                   uint64_t nearByte) {
  out = {};
  out.header = header;
  out.records.push_back(std::move(base));
  const auto damage = [&out](std::string text) {
    if (out.damage.empty()) out.damage = std::move(text);
    out.damaged = true;
  };
  if (zr::NtfsCheck walk = zr::ParseAttributes(out.records[0], header, out.attributes); !walk)
    damage("attribute header refused: " + walk.why);
  const zr::NtfsAttribute* list = nullptr;
  for (const zr::NtfsAttribute& a : out.attributes)
    if (a.type == zr::kNtfsAttributeList) list = &a;
  if (!list) return;
  std::vector<uint8_t> listBytes;
  std::span<const uint8_t> value = list->value;
  if (list->nonResident) {
    std::vector<zr::NtfsRun> runs;
    if (zr::NtfsCheck decoded = zr::DecodeNtfsRunList(list->runList, 0, ClusterCount(), runs, 4096); !decoded)
      damage("attribute list run list refused: " + decoded.why);
    if (list->realSize > kMaxAttributeListBytes)
      damage("attribute list of " + std::to_string(list->realSize) + " bytes exceeds the limit of " +
             std::to_string(kMaxAttributeListBytes));
    listBytes.resize(std::min(list->realSize, kMaxAttributeListBytes));
    if (!ReadRunBytes(*this, runs, listBytes.data(), listBytes.size())) damage("attribute list unreadable");
    value = listBytes;
  }
  std::vector<zr::NtfsAttributeListEntry> entries;
  zr::ParseNtfsAttributeList(value, entries, kMaxAttributeListEntries);
  if (entries.size() >= kMaxAttributeListEntries)
    damage("attribute list holds more than the limit of " + std::to_string(kMaxAttributeListEntries) + " entries");
  // Each extension record once: a list naming a record twice, or naming
  // the base record, must not repeat attributes or loop.
  std::unordered_set<uint64_t> seen{number};
  for (const zr::NtfsAttributeListEntry& e : entries) {
    const uint64_t extension = zr::NtfsRecordNumber(e.reference);
    if (seen.count(extension)) continue;
    if (seen.size() > kMaxExtensionRecords) {
      damage("attribute list names more than the limit of " + std::to_string(kMaxExtensionRecords) +
             " extension records");
      break;
    }
    seen.insert(extension);
    std::vector<uint8_t> bytes;
    NtfsRecordHeader h;
    bool read = false;
    std::string why = "not found without the $MFT's map";
    if (Mounted()) {
      read = ReadRecord(extension, bytes, h, &why);
    } else if (nearByte != UINT64_MAX) {
      // Without the $MFT's map, the extension record is taken to lie where
      // a contiguous $MFT would put it.
      // Unsigned arithmetic wraps for records before the base one; a
      // position outside the volume is refused by the read.
      const uint64_t byte = nearByte + (extension - number) * uint64_t(FileRecordSize);
      read = ReadRecordAt(byte, bytes, h, &why);
    }
    // An extension record belongs to this base record, or it was reused.
    if (!read) {
      damage("extension record " + std::to_string(extension) + " refused: " + why);
      continue;
    }
    if (zr::NtfsRecordNumber(h.baseReference) != number) {
      damage("extension record " + std::to_string(extension) + " belongs to record " +
             std::to_string(zr::NtfsRecordNumber(h.baseReference)) + ", not " + std::to_string(number));
      continue;
    }
    if (h.tornInUse)
      damage("extension record " + std::to_string(extension) + ": sector " + std::to_string(h.firstTornSector) +
             " failed its update sequence check");
    out.records.push_back(std::move(bytes));
    if (zr::NtfsCheck walk = zr::ParseAttributes(out.records.back(), h, out.attributes); !walk)
      damage("extension record " + std::to_string(extension) + " attribute header refused: " + walk.why);
  }
}

NtfsDataLayout CNTFS::DataOf(const NtfsFile& file, const std::u16string& stream) const {
  NtfsDataLayout layout;
  std::vector<const zr::NtfsAttribute*> pieces;
  for (const zr::NtfsAttribute& a : file.attributes)
    if (a.type == zr::kNtfsData && a.name == stream) pieces.push_back(&a);
  if (pieces.empty()) return layout;
  layout.present = true;
  for (const zr::NtfsAttribute* a : pieces) {
    if (!a->nonResident) {
      layout.resident = true;
      layout.residentValue = a->value;
      layout.realSize = layout.allocatedSize = layout.initializedSize = a->value.size();
      return layout;
    }
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const zr::NtfsAttribute* a, const zr::NtfsAttribute* b) { return a->firstVcn < b->firstVcn; });
  const zr::NtfsAttribute& first = *pieces.front();
  if (first.firstVcn != 0) {
    layout.complete = false;
    layout.damage = "first $DATA piece starts at file cluster " + std::to_string(first.firstVcn) + ", not 0";
  }
  layout.realSize = first.realSize;
  layout.allocatedSize = first.allocatedSize;
  layout.initializedSize = std::min(first.initializedSize, first.realSize);
  if ((first.flags & zr::kNtfsAttributeCompressed) && first.compressionUnit > 0 && first.compressionUnit <= 8)
    layout.compressed = true, layout.compressionUnitClusters = 1u << first.compressionUnit;
  const uint64_t clusters = ClusterCount();
  uint64_t next = 0;
  for (const zr::NtfsAttribute* a : pieces) {
    // A piece that overlaps the ones before it is damage.
    if (a->firstVcn < next) {
      if (layout.damage.empty())
        layout.damage = "$DATA piece at file cluster " + std::to_string(a->firstVcn) + " overlaps the pieces before it (to " +
                        std::to_string(next) + ")";
      layout.complete = false;
      continue;
    }
    const size_t before = layout.runs.size();
    if (zr::NtfsCheck decoded = zr::DecodeNtfsRunList(a->runList, a->firstVcn, clusters, layout.runs, kMaxRuns);
        !decoded) {
      if (layout.damage.empty()) layout.damage = "run list refused: " + decoded.why;
      layout.complete = false;
    }
    // Byte offsets must stay countable: runs ending past 2^63 bytes are
    // damage.
    while (layout.runs.size() > before) {
      const zr::NtfsRun& last = layout.runs.back();
      uint64_t end = 0;
      if (!zr::MulOverflows(last.vcn + last.length, clusterBytes_, end) && end <= (uint64_t(1) << 63)) break;
      layout.runs.pop_back();
      if (layout.damage.empty()) layout.damage = "run list reaches past 2^63 bytes";
      layout.complete = false;
    }
    if (layout.runs.size() > before) next = layout.runs.back().vcn + layout.runs.back().length;
  }
  return layout;
}

std::string CNTFS::DamageOf(const NtfsFile& file, const NtfsDataLayout* known) const {
  const NtfsRecordHeader& h = file.header;
  if (h.tornInUse)
    return "sector " + std::to_string(h.firstTornSector) + " ends with " + zr::NtfsHex(h.tornValue) +
           ", not the update sequence number " + zr::NtfsHex(h.sequenceCheck) +
           " (a torn write); it holds attributes, kept as read";
  if (!file.damage.empty()) return file.damage;
  if (const std::string missing = MissingData(file); !missing.empty()) return missing;
  // A name that cannot be read leaves the file unnamed (listed under its
  // number) or filed in one folder fewer.
  for (const zr::NtfsAttribute& a : file.attributes) {
    zr::NtfsFileName name;
    if (a.type != zr::kNtfsFileName) continue;
    if (a.nonResident) return "$FILE_NAME attribute is non-resident (a name is always in the record); not read";
    if (!zr::ParseNtfsFileName(a.value, name))
      return "$FILE_NAME value of " + std::to_string(a.value.size()) + " bytes holds no whole name (" +
             (a.value.size() < 0x42 ? std::string("shorter than its 66-byte header")
                                    : std::to_string(a.value[0x40]) + " characters") +
             "); not read";
  }
  if (known) return known->complete ? std::string() : "$DATA " + known->damage;
  const NtfsDataLayout data = DataOf(file);
  if (!data.complete) return "$DATA " + data.damage;
  return {};
}

std::string CNTFS::MissingData(const NtfsFile& file) {
  // A file's record always holds $DATA, empty or not (a stream of another
  // name alone, as a journal's, counts); a folder or a view index holds none.
  // Records without a name (the reserved ones) list nothing.
  if (file.header.flags & (zr::kNtfsRecordDirectory | zr::kNtfsRecordViewIndex)) return {};
  bool named = false;
  for (const zr::NtfsAttribute& a : file.attributes) {
    if (a.type == zr::kNtfsData) return {};
    named = named || a.type == zr::kNtfsFileName;
  }
  if (!named) return {};
  return "no $DATA attribute, which every file record holds (even an empty file's); listed as empty";
}

// --- mounting ---

namespace {

// Wants both the name $MFT and non-resident data from VCN 0, so that another valid record lying at
// the expected cluster is not used as the map.
bool IsMftRecord(const NtfsFile& file) {
  bool named = false, data = false;
  for (const zr::NtfsAttribute& a : file.attributes) {
    zr::NtfsFileName name;
    if (a.type == zr::kNtfsFileName && !a.nonResident && zr::ParseNtfsFileName(a.value, name))
      named = named || name.name == u"$MFT";
    if (a.type == zr::kNtfsData && a.name.empty() && a.nonResident && a.firstVcn == 0) data = true;
  }
  return named && data;
}

}  // namespace

std::string CNTFS::MapMftFrom(std::vector<uint8_t> record, const NtfsRecordHeader& header) {
  NtfsFile file;
  // The base record's own $DATA piece maps the start of the $MFT, where its
  // extension records lie; they then complete the map.
  for (int pass = 0; pass < 2; ++pass) {
    Gather(record, header, 0, file);
    if (!IsMftRecord(file))
      return "no $FILE_NAME \"$MFT\" with a non-resident $DATA from cluster 0" +
             (file.damage.empty() ? std::string() : " (" + file.damage + ")");
    const NtfsDataLayout data = DataOf(file);
    mftMap_.clear();
    uint64_t mapped = 0;
    // An $MFT has no holes, and maps no more than the volume holds: a hole
    // is said and stepped over by the walk, and the map ends where the
    // volume's bytes are used up (runs mapping clusters twice).
    const zr::NtfsRun* firstHole = nullptr;
    uint64_t total = 0;
    bool overfull = false;
    for (const zr::NtfsRun& run : data.runs) {
      if (run.sparse) {
        if (!firstHole) firstHole = &run;
        continue;
      }
      const uint64_t left = SizeInBytes() > total ? SizeInBytes() - total : 0;
      const uint64_t bytes = std::min(run.length * clusterBytes_, left);
      if (bytes == 0) {
        overfull = true;
        break;
      }
      mftMap_.push_back({run.vcn * clusterBytes_, run.lcn * clusterBytes_, bytes, false});
      total += bytes;
      mapped = std::max(mapped, run.vcn * clusterBytes_ + bytes);
    }
    // The record count comes from the bytes the runs map, whatever size
    // the record claims.
    mftBytes_ = std::min(data.realSize ? data.realSize : mapped, mapped);
    if (mftMap_.empty() || mftMap_.front().fileOffset != 0) {
      mftMap_.clear();
      return "$DATA run list maps nothing from file byte 0" + (data.damage.empty() ? std::string() : " (" + data.damage + ")");
    }
    if (pass == 1) {
      if (firstHole)
        Log("$MFT run list damaged",
            "NTFS $MFT $DATA: file clusters " + std::to_string(firstHole->vcn) + "+" + std::to_string(firstHole->length) +
                " are a hole; the records there are not read",
            kLogError);
      if (overfull)
        Log("$MFT run list damaged",
            "NTFS $MFT $DATA: its runs map more than the volume's " + std::to_string(SizeInBytes()) +
                " bytes; the first " + std::to_string(total) + " bytes they map are read",
            kLogError);
      if (!data.complete)
        Log("$MFT run list damaged",
            "NTFS $MFT $DATA " + data.damage + "; the records it maps (" + std::to_string(mapped / FileRecordSize) +
                ") are read",
            kLogError);
      else if (data.realSize > mapped)
        Log("$MFT size beyond its runs",
            "NTFS $MFT: real size " + std::to_string(data.realSize) + " bytes exceeds the " + std::to_string(mapped) +
                " its runs map; the mapped records are read",
            kLogError);
    }
  }
  MftRecordCount = static_cast<uint32_t>(std::min<uint64_t>(mftBytes_ / FileRecordSize, UINT32_MAX));
  return {};
}

int CNTFS::Mount() {
  mftMap_.clear();
  mftBytes_ = 0;
  MftRecordCount = 0;
  if (!GeometryUsable() || MftCluster == 0) {
    const std::string problem = Attached() ? GeometryProblem() : "no source";
    Log("Critical structures not found", "NTFS boot sector: " + problem, kLogError);
    return 0;
  }
  // The $MFT's own record, else its copy in $MFTMirr; a copy torn where
  // it holds attributes only when neither is whole.
  std::string whyNot[2];
  for (const bool acceptTorn : {false, true}) {
    bool sawTorn = false;
    int tried = 0;
    for (uint64_t cluster : {MftCluster, MftMirrCluster}) {
      std::string& why = whyNot[tried++];
      uint64_t byte = 0;
      if (cluster == 0 || zr::MulOverflows(cluster, clusterBytes_, byte)) {
        why = "cluster " + std::to_string(cluster) + " lies outside the volume";
        continue;
      }
      std::vector<uint8_t> record;
      NtfsRecordHeader header;
      if (!ReadRecordAt(byte, record, header, &why)) continue;
      if (header.tornInUse && !acceptTorn) {
        why = "sector " + std::to_string(header.firstTornSector) + " ends with " + zr::NtfsHex(header.tornValue) +
              ", not the update sequence number " + zr::NtfsHex(header.sequenceCheck);
        sawTorn = true;
        continue;
      }
      why = MapMftFrom(std::move(record), header);
      if (!why.empty()) continue;
      mftByte_ = byte;
      MftStartSector = SourceSectorOf(byte);
      if (header.tornInUse)
        Log("$MFT record 0 damaged",
            "NTFS: the $MFT is mapped from its record at cluster " + std::to_string(cluster) + " as read: sector " +
                std::to_string(header.firstTornSector) + " failed its update sequence check, and so did the other copy",
            kLogError);
      else if (cluster != MftCluster)
        Log("$MFT record 0 damaged",
            "NTFS: the $MFT is mapped from its copy in $MFTMirr at cluster " + std::to_string(cluster) +
                (whyNot[0].empty() ? std::string() : " (record 0: " + whyNot[0] + ")"),
            kLogInformation);
      return 1;
    }
    if (!sawTorn) break;
  }
  Log("Critical structures not found",
      "NTFS: neither the $MFT's record 0 (cluster " + std::to_string(MftCluster) + ": " + whyNot[0] +
          ") nor its $MFTMirr copy (cluster " + std::to_string(MftMirrCluster) + ": " + whyNot[1] +
          ") is a readable $MFT record",
      kLogError);
  return 0;
}

void CNTFS::LoadBitmap(const NtfsFile& file) {
  const NtfsDataLayout data = DataOf(file);
  const uint64_t needed = (ClusterCount() + 7) / 8;
  const uint64_t mapped = data.runs.empty() ? 0 : (data.runs.back().vcn + data.runs.back().length) * clusterBytes_;
  // One bit per cluster, rounded up: 1001 clusters need 126 bytes. The shortest of the limits
  // wins, and IsUnitUsed reports clusters beyond it as used.
  const uint64_t length = std::min({data.realSize, needed, kMaxBitmapBytes, data.resident ? data.realSize : mapped});
  primaryBitmap.reset();
  BitmapBytes = 0;
  if (!data.present || length == 0) return;
  auto bitmap = std::make_unique<uint8_t[]>(length);
  bool ok = false;
  if (data.resident) {
    std::memcpy(bitmap.get(), data.residentValue.data(), std::min<uint64_t>(length, data.residentValue.size()));
    ok = true;
  } else {
    ok = ReadRunBytes(*this, data.runs, bitmap.get(), length);
  }
  if (!ok) {
    Log("$Bitmap unreadable", "NTFS: deleted files get no cluster check", kLogInformation);
    return;
  }
  // Stored only after a complete read, because unread bytes would be zeros and make their clusters
  // look free.
  primaryBitmap = std::move(bitmap);
  BitmapBytes = static_cast<uint32_t>(length);
}

// --- listing ---

bool CNTFS::AddFile(const NtfsFile& file, uint64_t id, uint64_t recordByte, const NtfsDataLayout* known) {
  CNodeStore* store = Store();
  if (!store) return false;
  std::vector<zr::NtfsFileName> names;
  uint64_t namesLeftOut = 0;
  for (const zr::NtfsAttribute& a : file.attributes) {
    zr::NtfsFileName name;
    if (a.type != zr::kNtfsFileName || a.nonResident || !zr::ParseNtfsFileName(a.value, name)) continue;
    if (names.size() < kMaxNames)
      names.push_back(std::move(name));
    else
      ++namesLeftOut;
  }
  // Every name the record is filed under: its POSIX and Win32 names (a
  // name valid in both Win32 and DOS is one), the DOS 8.3 alias only in a
  // folder where the file has no other name (its long name was lost). A
  // name given twice in one folder is one entry.
  std::vector<const zr::NtfsFileName*> links;
  const auto folderOf = [](const zr::NtfsFileName& n) { return zr::NtfsRecordNumber(n.parentReference); };
  // Most records hold one to three names: compared pairwise; a record of
  // many (hard links up to the cap) through sets, in linear time.
  constexpr size_t kPairwise = 16;
  std::unordered_set<uint64_t> longNamed;     // folders where the record has a POSIX or Win32 name
  std::unordered_set<std::u16string> listed;  // folder (4 units) and name
  if (names.size() > kPairwise)
    for (const zr::NtfsFileName& n : names)
      if (n.nameSpace != zr::kNtfsDosNameSpace) longNamed.insert(folderOf(n));
  for (const zr::NtfsFileName& n : names) {
    const uint64_t parent = folderOf(n);
    if (names.size() <= kPairwise) {
      if (n.nameSpace == zr::kNtfsDosNameSpace &&
          std::any_of(names.begin(), names.end(), [&](const zr::NtfsFileName& o) {
            return o.nameSpace != zr::kNtfsDosNameSpace && folderOf(o) == parent;
          }))
        continue;
      if (std::any_of(links.begin(), links.end(),
                      [&](const zr::NtfsFileName* l) { return folderOf(*l) == parent && l->name == n.name; }))
        continue;
    } else {
      if (n.nameSpace == zr::kNtfsDosNameSpace && longNamed.count(parent)) continue;
      std::u16string key(4, u'\0');
      for (int i = 0; i < 4; ++i) key[i] = static_cast<char16_t>(parent >> (16 * i));
      if (!listed.insert(key + n.name).second) continue;
    }
    links.push_back(&n);
  }
  if (namesLeftOut)
    Log("File record " + std::to_string(id) + ": names left out",
        "NTFS: the record holds more names than the limit of " + std::to_string(kMaxNames) + "; " +
            std::to_string(namesLeftOut) + " more are not listed",
        kLogInformation);
  bool folder = file.header.flags & zr::kNtfsRecordDirectory;
  const bool live = file.header.flags & zr::kNtfsRecordInUse;
  // The system files: the $MFT's own records up to 23 named "$..." in the
  // root, and everything below $Extend. Listed, saved only when asked for.
  bool system = false;
  if (!links.empty()) {
    const std::u16string& first = links.front()->name;
    const uint64_t parent = zr::NtfsRecordNumber(links.front()->parentReference);
    if (first == u".") return false;  // the root's own name: "Root" stands for it
    const bool dollar = !first.empty() && first[0] == u'$';
    system = (parent == kRootRecord && dollar && (id < 24 || (!file.header.hasOwnNumber && IsSystemName(first)))) ||
             systemFolders_.count(parent) != 0;
    if (system && folder) systemFolders_.insert(id);
    // The Turbo Scan meets records 0 to 3 twice: in the $MFT and in $MFTMirr.
    if (system && id < 24 && !systemRecordsListed_.insert(id).second) return false;
  }
  const NtfsDataLayout data = folder ? NtfsDataLayout{} : known ? *known : DataOf(file);
  // A record with neither a name nor data has nothing to recover; nor have
  // the nameless records the $MFT reserves for system files (up to 23).
  if (links.empty() && (id < 24 || (!folder && !data.present))) return false;

  // A symbolic link or junction (a reparse point), or a link in the form
  // the Linux driver writes (Interix): listed as a link to its target, a
  // junction's folder too.
  const std::string target = LinkTargetOf(file, data);
  if (!target.empty()) folder = false;

  NodeRecord record;
  record.id = id;
  record.flags = static_cast<uint16_t>((folder ? NodeFlags::kFolder : 0) | (live ? NodeFlags::kLive : 0) |
                                       (system ? NodeFlags::kSystem : 0) |
                                       (!target.empty() ? NodeFlags::kSymlink : 0) |
                                       (links.size() > 1 && !folder ? NodeFlags::kHardLink : 0));
  record.dataStartSector = SourceSectorOf(recordByte);
  bool timed = false;
  NodeTimes times;
  for (const zr::NtfsAttribute& a : file.attributes) {
    if (a.type != zr::kNtfsStandardInformation || a.nonResident || a.value.size() < 16) continue;
    times = NtfsTimes(le64(a.value, 0), le64(a.value, 8));
    timed = true;
    break;
  }
  if (!timed && !links.empty()) times = NtfsTimes(links.front()->creationTime, links.front()->modificationTime);
  record.creationTime = RecordSeconds(times.creation.seconds);
  record.modificationTime = RecordSeconds(times.modification.seconds);
  const auto sized = [](NodeRecord& r, const NtfsDataLayout& layout) {
    r.size = layout.realSize;
    // A real size beyond the allocation is damage; the allocation is
    // what the runs can hold.
    if (!layout.resident && !layout.compressed && r.size > layout.allocatedSize) r.size = layout.allocatedSize;
  };
  if (!target.empty())
    record.size = target.size();
  else if (data.present)
    sized(record, data);
  // A deleted entry's condition is its node's to tell (whether its clusters
  // are still free), from the layout in hand.
  listing_ = {&data, id, record.dataStartSector};
  Classify(record);
  listing_ = {};

  // The named streams ($DATA attributes with a name), each listed beside
  // every name of the file as NAME:STREAM; those of the system files named
  // "$..." ($Secure:$SDS, $BadClus:$Bad) are the volume's own tables.
  struct Stream {
    std::u16string name;
    NtfsDataLayout layout;
    NodeRecord record;
  };
  std::vector<Stream> streams;
  for (const zr::NtfsAttribute& a : file.attributes) {
    if (a.type != zr::kNtfsData || a.name.empty() || (system && a.name[0] == u'$')) continue;
    if (std::any_of(streams.begin(), streams.end(), [&](const Stream& s) { return s.name == a.name; })) continue;
    if (streams.size() >= kMaxStreams) {
      Log("File record " + std::to_string(id) + ": streams left out",
          "NTFS: the record holds more named streams than the limit of " + std::to_string(kMaxStreams), kLogInformation);
      break;
    }
    Stream stream{a.name, DataOf(file, a.name), record};
    stream.record.flags = static_cast<uint16_t>(
        (live ? NodeFlags::kLive : 0) | NodeFlags::kStream | (system ? NodeFlags::kSystem : 0) |
        (links.size() > 1 && !folder ? NodeFlags::kHardLink : 0));
    sized(stream.record, stream.layout);
    listing_ = {&stream.layout, id, record.dataStartSector};
    Classify(stream.record);
    listing_ = {};
    streams.push_back(std::move(stream));
  }

  if (links.empty()) {
    // A record without a name (its $FILE_NAME lost) is kept under its number.
    const std::u16string name = Widen("#" + std::to_string(id));
    record.parentId = kLostFolders;
    store->AddEntry(record, name, &times);
    for (Stream& stream : streams) {
      stream.record.parentId = kLostFolders;
      store->AddEntry(stream.record, name + u":" + stream.name, &times);
    }
    return true;
  }
  bool added = false;
  for (const zr::NtfsFileName* link : links) {
    const uint64_t parent = zr::NtfsRecordNumber(link->parentReference);
    if (parent == id) continue;  // the root, or a record naming itself
    NodeRecord copy = record;
    copy.parentId = checkParents_ ? ParentOf(link->parentReference, id, live) : parent;
    const std::u16string name = link->name.empty() ? Widen("#" + std::to_string(id)) : link->name;
    store->AddEntry(copy, name, &times);
    for (Stream& stream : streams) {
      NodeRecord entry = stream.record;
      entry.parentId = copy.parentId;
      store->AddEntry(entry, name + u":" + stream.name, &times);
    }
    added = true;
  }
  return added;
}

std::string CNTFS::LinkTargetOf(const NtfsFile& file, const NtfsDataLayout& data) {
  std::u16string target;
  for (const zr::NtfsAttribute& a : file.attributes) {
    if (a.type != zr::kNtfsReparsePoint || a.nonResident) continue;
    if (zr::ParseNtfsReparseLink(a.value, target)) return NarrowToUtf8(target);
    return {};  // another kind of reparse point (deduplication, cloud files)
  }
  // An Interix link carries the system attribute and a short $DATA.
  bool systemAttribute = false;
  for (const zr::NtfsAttribute& a : file.attributes)
    if (a.type == zr::kNtfsStandardInformation && !a.nonResident && a.value.size() >= 0x24)
      systemAttribute = (le32(a.value, 0x20) & zr::kNtfsSystemAttribute) != 0;
  if (!systemAttribute || !data.present || data.compressed || data.realSize <= zr::kInterixHeaderBytes ||
      data.realSize > zr::kInterixHeaderBytes + 2 * kMaxLinkTargetUnits)
    return {};
  std::vector<uint8_t> bytes;
  std::span<const uint8_t> value = data.residentValue;
  if (!data.resident) {
    bytes.resize(data.realSize);
    if (!data.complete || !ReadRunBytes(*this, data.runs, bytes.data(), bytes.size())) return {};
    value = bytes;
  }
  if (!zr::ParseInterixLink(value.first(std::min<uint64_t>(value.size(), data.realSize)), target)) return {};
  return NarrowToUtf8(target);
}

namespace {
// Ids given to entries whose parent record is gone: above every record
// number (48 bits), so no record takes them, and their low bits name the
// parent's number (the folder under "Lost Folders" is named after them).
constexpr uint64_t kLostParent = uint64_t(1) << 48;
// Damaged file records named one by one in the log; the rest are counted.
constexpr uint64_t kMaxDamageLines = 100;
}  // namespace

uint64_t CNTFS::ParentOf(uint64_t reference, uint64_t number, bool live) {
  const uint64_t parent = zr::NtfsRecordNumber(reference);
  const uint16_t sequence = static_cast<uint16_t>(reference >> 48);
  // Record 5 is the root whatever its record holds: "Root" stands for it.
  if (parent == kRootRecord) return parent;
  auto found = parents_.find(parent);
  // Only records inside the $MFT are looked up (and kept): the map never
  // holds more entries than the $MFT has records.
  if (found == parents_.end() && parent > number && parent < MftRecordCount) {
    // Not reached yet: its header says now (and is kept for its siblings).
    ParentState state;
    std::vector<uint8_t> bytes;
    NtfsRecordHeader header;
    if (ReadRecord(parent, bytes, header) && header.baseReference == 0) {
      state = {header.sequenceNumber, true, (header.flags & zr::kNtfsRecordDirectory) != 0,
               (header.flags & zr::kNtfsRecordInUse) != 0};
    }
    found = parents_.emplace(parent, state).first;
  }
  bool matches = false;
  if (found != parents_.end() && found->second.readable && found->second.folder) {
    const ParentState& p = found->second;
    // A folder's record gets the next sequence number when the folder is
    // deleted (0 is skipped), so a deleted folder is still its deleted
    // children's parent; 0 in a reference checks nothing.
    const uint16_t next = static_cast<uint16_t>(sequence + 1 == 0x10000 ? 1 : sequence + 1);
    matches = sequence == 0 || p.sequence == sequence || (!p.inUse && p.sequence == next);
  }
  if (matches) return parent;
  if (lostLive_ + lostDeleted_ == 0) lostFirstParent_ = parent;
  ++(live ? lostLive_ : lostDeleted_);
  return kLostParent | parent;
}

void CNTFS::RecordDamage(uint64_t number, const std::string& what, const std::string& description, bool error) {
  if (damageLines_ >= kMaxDamageLines) {
    ++damageUnnamed_;
    damageUnnamedErrors_ += error;
    return;
  }
  ++damageLines_;
  Log("File record " + std::to_string(number) + ": " + what, description, error ? kLogError : kLogInformation);
}

ScanOutcome CNTFS::ScanMft() {
  if (!Mounted() && !Mount()) return ScanOutcome::Unusable();
  {
    // The cluster bitmap first: it tells whether a deleted file's clusters
    // are still free.
    std::vector<uint8_t> bytes;
    NtfsRecordHeader header;
    if (ReadRecord(6, bytes, header)) {
      NtfsFile bitmap;
      Gather(std::move(bytes), header, 6, bitmap);
      LoadBitmap(bitmap);
    }
  }
  parents_.clear();
  systemFolders_.clear();
  systemRecordsListed_.clear();
  checkParents_ = true;
  lostLive_ = lostDeleted_ = lostFirstParent_ = 0;
  damageLines_ = damageUnnamed_ = damageUnnamedErrors_ = 0;
  ProgressTotal = MftRecordCount;
  ProgressDone = 0;
  const uint64_t batch = std::max<uint64_t>(FileRecordSize, kScanBatchBytes / FileRecordSize * FileRecordSize);
  std::vector<uint8_t> buffer(batch);
  std::vector<uint8_t> record(FileRecordSize);
  uint64_t failedBatches = 0;
  for (uint64_t offset = 0; offset + FileRecordSize <= mftBytes_ && !StopRequested(); offset += batch) {
    // Where the map has a hole there are no records: on to its next run.
    auto run = std::upper_bound(mftMap_.begin(), mftMap_.end(), offset,
                                [](uint64_t at, const DataRun& r) { return at < r.fileOffset + r.length; });
    if (run == mftMap_.end()) break;
    if (run->fileOffset > offset) {
      offset = (run->fileOffset + FileRecordSize - 1) / FileRecordSize * FileRecordSize;
      if (offset + FileRecordSize > mftBytes_) break;
    }
    const uint32_t length = static_cast<uint32_t>(std::min(batch, mftBytes_ - offset) / FileRecordSize * FileRecordSize);
    const bool read = ReadMftBytes(buffer.data(), length, offset);
    if (!read) ++failedBatches;
    for (uint32_t at = 0; at + FileRecordSize <= length; at += FileRecordSize) {
      const uint64_t number = (offset + at) / FileRecordSize;
      ProgressDone = number;
      if (number % 1024 == 0) ProgressTick();
      std::memcpy(record.data(), buffer.data() + at, FileRecordSize);
      NtfsRecordHeader header;
      if (zr::NtfsCheck check = zr::PrepareFileRecord(record, bytesPerSector, header); !check) {
        // A record never written is zeros; anything else that fails the
        // header checks was a record once (its folder's children then go
        // under "Lost Folders").
        const bool blank = std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; });
        if (!blank && read) RecordDamage(number, "header refused", "NTFS file record header: " + check.why, true);
        parents_.erase(number);
        continue;
      }
      if (header.baseReference != 0) continue;
      const bool live = header.flags & zr::kNtfsRecordInUse;
      if (header.flags & zr::kNtfsRecordDirectory)
        parents_[number] = {header.sequenceNumber, true, true, live};
      else
        parents_.erase(number);
      uint64_t byte = 0;
      RecordByte(number, byte);
      NtfsFile file;
      Gather(record, header, number, file);
      const NtfsDataLayout data = header.flags & zr::kNtfsRecordDirectory ? NtfsDataLayout{} : DataOf(file);
      const std::string damage = DamageOf(file, &data);
      // A deleted record's stale parts are what deletion leaves, not damage
      // to the volume: said, but not counted.
      if (!damage.empty()) {
        RecordDamage(number, header.tornInUse ? "update sequence check failed" : "damaged",
                     std::string(live ? "NTFS file record: " : "NTFS deleted file record: ") + damage, live);
      } else if (header.tornSectors) {
        // Torn only where the record holds nothing: everything is read.
        RecordDamage(number, "update sequence check failed",
                     "NTFS file record: sector " + std::to_string(header.firstTornSector) + " ends with " +
                         zr::NtfsHex(header.tornValue) + ", not the update sequence number " +
                         zr::NtfsHex(header.sequenceCheck) +
                         " (a torn write); it holds none of the record's attributes",
                     false);
      }
      AddFile(file, number, byte, &data);
    }
  }
  checkParents_ = false;
  parents_.clear();
  if (damageUnnamed_)
    Log("File records damaged", "NTFS: " + std::to_string(damageUnnamed_) + " more damaged file record(s) not named here",
        damageUnnamedErrors_ ? kLogError : kLogInformation);
  if (lostLive_ + lostDeleted_)
    Log("Files without their folder",
        "NTFS: " + std::to_string(lostLive_ + lostDeleted_) + " entries (" + std::to_string(lostDeleted_) +
            " of them deleted) are listed under Lost Folders: their folder's record (the first: " +
            std::to_string(lostFirstParent_) + ") is unreadable, refused or reused",
        lostLive_ ? kLogError : kLogInformation);
  if (failedBatches)
    Log("$MFT partly unreadable", std::to_string(failedBatches) + " read(s) of the NTFS $MFT failed; the records there are not listed",
        kLogError);
  return StopRequested() ? ScanOutcome::Stopped() : ScanOutcome::Complete();
}

ScanOutcome CNTFS::Walk(ScanMode mode) {
  if (mode == ScanMode::Turbo) return SearchRecords();
  return ScanMft();
}

void CNTFS::AddIndexDirectories(std::span<const uint8_t> block) {
  CNodeStore* store = Store();
  if (!store || block.size() < 0x28) return;
  const uint64_t first = 0x18 + uint64_t(le32(block, 0x18));
  const uint64_t end = std::min<uint64_t>(0x18 + uint64_t(le32(block, 0x1C)), block.size());
  for (uint64_t at = first; at + 0x10 <= end;) {
    const uint16_t length = le16(block, at + 8);
    const uint16_t keyLength = le16(block, at + 10);
    const uint16_t flags = le16(block, at + 12);
    if (length < 0x10 || length % 8 != 0 || length > end - at || (flags & 2)) return;
    zr::NtfsFileName key;
    if (keyLength >= 0x42 && 0x10u + keyLength <= length &&
        zr::ParseNtfsFileName(block.subspan(at + 0x10, keyLength), key) && (key.attributes & 0x10000000) &&
        key.nameSpace != zr::kNtfsDosNameSpace && !key.name.empty() && key.name != u".") {
      NodeRecord record;
      record.id = zr::NtfsRecordNumber(le64(block, at));
      record.parentId = zr::NtfsRecordNumber(key.parentReference);
      const NodeTimes times = NtfsTimes(key.creationTime, key.modificationTime);
      record.flags = NodeFlags::kFolder | NodeFlags::kConditionUnknown;
      if (record.id != record.parentId && record.id >= 16) store->AddEntry(record, key.name, &times);
    }
    at += length;
  }
}

ScanOutcome CNTFS::SearchRecords() {
  if (!GeometryUsable()) {
    Log("Critical structures not found", "NTFS: cluster or file record size unusable; nothing to search with",
        kLogError);
    return ScanOutcome::Unusable();
  }
  // The $MFT's map, where it can still be read, finds extension records.
  if (!Mounted()) Mount();
  const uint64_t volumeBytes = SizeInBytes();
  const uint64_t step = std::min<uint64_t>(FileRecordSize, clusterBytes_);
  const uint32_t indexSize = IsPowerOfTwo(IndexRecordSize) && IndexRecordSize >= 512 && IndexRecordSize <= 65536
                                 ? IndexRecordSize
                                 : 4096;
  const uint64_t overlap = std::max<uint64_t>(FileRecordSize, indexSize);
  const uint64_t chunk = std::max<uint64_t>(kTurboChunkBytes / step * step, step);
  std::vector<uint8_t> buffer(chunk + overlap);
  std::vector<uint8_t> record(FileRecordSize);
  std::vector<uint8_t> index(indexSize);
  systemFolders_.clear();
  systemRecordsListed_.clear();
  ProgressTotal = volumeBytes / 512;
  ProgressDone = 0;
  uint64_t counter = 0;
  std::vector<std::vector<uint8_t>> indexBlocks;
  // What the search finds looks like a record or an index block, and much
  // of it is stale: what it refuses is counted, the first one said.
  struct Refused {
    uint64_t count = 0, first = 0;
    std::string why;
    void Note(uint64_t at, const std::string& text) {
      if (count++ == 0) first = at, why = text;
    }
  } refusedIndex, refusedRecords;
  for (uint64_t offset = 0; offset < volumeBytes && !StopRequested(); offset += chunk) {
    const uint64_t length = std::min<uint64_t>(buffer.size(), volumeBytes - offset);
    ReadBytes(buffer.data(), static_cast<uint32_t>(length), offset);
    ProgressDone = offset / 512;
    ProgressTick();
    for (uint64_t at = 0; at < chunk && at < length; at += step) {
      const uint8_t* p = buffer.data() + at;
      if (length - at >= indexSize && std::memcmp(p, "INDX", 4) == 0) {
        std::memcpy(index.data(), p, indexSize);
        // Added after every record: a folder's own record, where it is
        // found, says more (whether it is deleted) than its parent's index.
        if (zr::NtfsCheck fixed = zr::ApplyNtfsFixups(index, le16(index, 4), le16(index, 6), bytesPerSector); fixed) {
          if ((indexBlocks.size() + 1) * uint64_t(indexSize) <= kMaxIndexBlockBytes)
            indexBlocks.push_back(index);
          else
            AddIndexDirectories(index);
        } else {
          refusedIndex.Note(offset + at, fixed.why);
        }
        continue;
      }
      if (length - at < FileRecordSize || !zr::LooksLikeFileRecord(p)) continue;
      std::memcpy(record.data(), p, FileRecordSize);
      NtfsRecordHeader header;
      if (zr::NtfsCheck check = zr::PrepareFileRecord(record, bytesPerSector, header); !check) {
        refusedRecords.Note(offset + at, check.why);
        continue;
      }
      const uint64_t id = header.hasOwnNumber ? header.ownNumber : counter;
      counter = id + 1;
      if (header.baseReference != 0) continue;
      NtfsFile file;
      Gather(record, header, id, file, offset + at);
      AddFile(file, id, offset + at);
    }
  }
  for (const std::vector<uint8_t>& block : indexBlocks) AddIndexDirectories(block);
  for (const auto& [refused, what] : {std::pair{&refusedIndex, "index record"}, std::pair{&refusedRecords, "file record"}})
    if (refused->count)
      Log(std::string("NTFS ") + what + "s refused",
          std::to_string(refused->count) + " " + what + "(s) found by the search are not used; the first, at volume byte " +
              std::to_string(refused->first) + ": " + refused->why,
          kLogInformation);
  return StopRequested() ? ScanOutcome::Stopped() : ScanOutcome::Complete();
}

// Order and widths must match LoadPartition exactly, 38 bytes in all. The map and the bitmap are
// not written, so they have to be read from the disk again.
void CNTFS::SavePartition(std::ostream& out) {
  zr::WriteLe(out, MftStartSector, 8);
  zr::WriteLe(out, MftCluster, 8);
  zr::WriteLe(out, MftMirrCluster, 8);
  zr::WriteLe(out, IndexRecordSize, 4);
  zr::WriteLe(out, SectorsPerFileRecord, 1);
  zr::WriteLe(out, SectorsPerIndexRecord, 1);
  zr::WriteLe(out, MftRecordCount, 4);
  zr::WriteLe(out, FileRecordSize, 4);
}

void CNTFS::LoadPartition(std::istream& in) {
  MftStartSector = zr::ReadLe(in, 8);
  MftCluster = zr::ReadLe(in, 8);
  MftMirrCluster = zr::ReadLe(in, 8);
  IndexRecordSize = static_cast<uint32_t>(zr::ReadLe(in, 4));
  SectorsPerFileRecord = static_cast<uint8_t>(zr::ReadLe(in, 1));
  SectorsPerIndexRecord = static_cast<uint8_t>(zr::ReadLe(in, 1));
  MftRecordCount = static_cast<uint32_t>(zr::ReadLe(in, 4));
  FileRecordSize = static_cast<uint32_t>(zr::ReadLe(in, 4));
  // The exact cluster size is not among the values read here. It is rebuilt from clusterSize, or
  // from the sector counts when that is 0, so those must be set before this call.
  SetClusterBytes(clusterSize ? clusterSize : uint64_t(bytesPerSector) * sectorsPerCluster);
}
