// The NTFS row of the reader table.
#include <algorithm>

#include "engine/byte_order.h"
#include "engine/reader_table.h"
#include "readers/ntfs/ntfs_controller.h"
#include "readers/ntfs/ntfs_file_node.h"
#include "readers/ntfs/ntfs_record_search.h"
#include "readers/ntfs/ondisk/boot_sector.h"

namespace {

// Whether the $MFT, or its mirror, of a volume starting at `at`'s sector
// lies where the boot sector `c` puts it: a file record starts there.
bool RecordsAt(zr::ProbeInput& at, std::span<const uint8_t> c) {
  const uint64_t bytesPerSector = zr::le16(c, 0x0B) ? zr::le16(c, 0x0B) : 512;
  const uint8_t perCluster = c[0x0D];
  const uint64_t sectors = perCluster <= 0x80 ? perCluster : (256 - perCluster < 32 ? 1ull << (256 - perCluster) : 0);
  for (uint64_t cluster : {zr::le64(c, 0x30), zr::le64(c, 0x38)}) {
    uint64_t byte = 0;
    if (zr::MulOverflows(sectors * bytesPerSector, cluster, byte)) continue;
    const std::span<const uint8_t> magic = at.BytesAt(byte, 4);
    if (magic.size() == 4 && std::equal(magic.begin(), magic.end(), "FILE")) return true;
  }
  return false;
}

// The start of the volume whose backup boot sector (its last sector, just
// past the sectors the boot sector counts) this sector would be.
bool BackupStart(zr::ProbeInput& in, uint64_t& start) {
  const uint64_t bytesPerSector = zr::le16(in.content, 0x0B) ? zr::le16(in.content, 0x0B) : 512;
  uint64_t back = 0;
  if (in.sectorSize == 0 || zr::MulOverflows(zr::le64(in.content, 0x28), bytesPerSector, back) ||
      back % in.sectorSize != 0 || back == 0 || in.sector < back / in.sectorSize)
    return false;
  start = in.sector - back / in.sectorSize;
  return true;
}

// The backup boot sector: the volume it closes, when its $MFT lies where
// the boot sector puts it from that start.
CPartition* ProbeCopy(zr::ProbeInput& in) {
  uint64_t start = 0;
  if (!zr::IsNtfsBootSector(in.content) || !BackupStart(in, start)) return nullptr;
  zr::ProbeInput original(in.disk, {}, start);
  if (!RecordsAt(original, in.content)) return nullptr;
  const uint64_t bytesPerSector = zr::le16(in.content, 0x0B) ? zr::le16(in.content, 0x0B) : 512;
  if (!original.Fits(zr::le64(in.content, 0x28) * bytesPerSector)) return nullptr;
  return new CNTFS(&in.disk, start, in.content);
}

CPartition* Probe(zr::ProbeInput& in) {
  const auto c = in.content;
  if (!zr::IsNtfsBootSector(c)) return nullptr;
  // A backup boot sector is no volume of its own: its $MFT lies a volume's
  // length before where its fields say (ProbeCopy places the volume). Where
  // neither place holds it, the sector is taken for the volume's first.
  uint64_t start = 0;
  if (!RecordsAt(in, c) && BackupStart(in, start)) {
    zr::ProbeInput original(in.disk, {}, start);
    if (RecordsAt(original, c)) return nullptr;
  }
  const uint64_t bytesPerSector = zr::le16(c, 0x0B) ? zr::le16(c, 0x0B) : 512;
  uint64_t volumeBytes = 0, mftOffset = 0;
  // The volume and its $MFT must lie on the disk.
  if (zr::MulOverflows(zr::le64(c, 0x28), bytesPerSector, volumeBytes) || !in.Fits(volumeBytes)) return nullptr;
  if (zr::MulOverflows(uint64_t{c[0x0D]} * bytesPerSector, zr::le64(c, 0x30), mftOffset) || !in.Fits(mftOffset))
    return nullptr;
  return new CNTFS(&in.disk, in.sector, c);
}

// The boot sector, and a file record, which the record search decides on.
constexpr zr::SearchMark kMarks[] = {{2, 1, {0x90}}, {0, 4, {'F', 'I', 'L', 'E'}}};
// The backup boot sector ends a volume, so it lies just before a boundary
// where the next volume starts.
constexpr int32_t kCopyOffsets[] = {-512};

}  // namespace

const zr::ReaderRow& NtfsRow() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kNtfs,
      .aliases = {0, 0},
      .word = "ntfs",
      .title = "NTFS",
      .lostFolderId = 6,
      .lists = true,
      .turboScan = true,
      .deepScan = true,
      .probe = Probe,
      .create = [](uint32_t) -> CPartition* { return new CNTFS(); },
      .createNode = [](CPartition& volume) -> std::unique_ptr<CFileNode> {
        return std::make_unique<CNTFSFileNode>(static_cast<CNTFS*>(&volume));
      },
      .rootIdOf = nullptr,
      .rootId = 5,
      .marks = kMarks,
      .recordSearch = MakeNtfsRecordSearch,
      .probeCopy = ProbeCopy,
      .copyOffsets = kCopyOffsets,
      .unicodeNames = true,
  };
  return row;
}
