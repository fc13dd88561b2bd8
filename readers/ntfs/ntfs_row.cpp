// The NTFS row of the reader table.
#include "engine/byte_order.h"
#include "engine/reader_table.h"
#include "readers/ntfs/ntfs_controller.h"
#include "readers/ntfs/ntfs_file_node.h"
#include "readers/ntfs/ntfs_record_search.h"
#include "readers/ntfs/ondisk/boot_sector.h"

namespace {

CPartition* Probe(zr::ProbeInput& in) {
  const auto c = in.content;
  if (!zr::IsNtfsBootSector(c)) return nullptr;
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
      .unicodeNames = true,
  };
  return row;
}
