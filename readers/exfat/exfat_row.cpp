// The exFAT row of the reader table. Partition type 0x07 is shared with
// NTFS: the boot sector's name decides.
#include "engine/byte_order.h"
#include "engine/reader_table.h"
#include "readers/exfat/exfat_controller.h"
#include "readers/exfat/exfat_file_node.h"
#include "readers/exfat/ondisk/boot_sector.h"

namespace {

// Whether the active FAT of the layout `boot` gives opens at `at`: entry 0
// the media byte F8, entry 1 an end mark.
bool FatAt(zr::ProbeInput& at, std::span<const uint8_t> boot) {
  zr::ExfatLayout l;
  if (!zr::ParseExfatBootSector(boot, l).empty()) return false;
  const std::span<const uint8_t> entries = at.BytesAt(l.FatStart(), 8);
  return entries.size() == 8 && zr::le32(entries, 0) == 0xFFFFFFF8u && zr::le32(entries, 4) == 0xFFFFFFFFu;
}

// Where the volume would start whose backup boot sector (sector 12) this
// sector is; false when the sector lies too near the source's start.
bool BackupStart(zr::ProbeInput& in, std::span<const uint8_t> boot, uint64_t& start) {
  const uint64_t back = uint64_t(zr::kExfatBootRegionSectors) << boot[108];
  if (in.sectorSize == 0 || back % in.sectorSize != 0 || in.sector < back / in.sectorSize) return false;
  start = in.sector - back / in.sectorSize;
  return true;
}

CPartition* Make(zr::ProbeInput& in, uint64_t start, std::span<const uint8_t> boot) {
  auto* volume = new CExfatController(&in.disk, start, boot);
  zr::ProbeInput at(in.disk, {}, start);
  if (at.Fits(volume->SizeInBytes())) return volume;
  delete volume;
  return nullptr;
}

CPartition* Probe(zr::ProbeInput& in) {
  if (!zr::NamesExfat(in.content)) return nullptr;
  std::span<const uint8_t> boot = in.content.subspan(0, 512);
  if (!zr::IsExfatBootSector(boot)) {
    // The name stands but the fields do not: the backup boot sector, kept
    // from sector 12, gives the layout (the reader says which it used).
    for (uint8_t shift = 9; shift <= 12; ++shift) {
      const std::span<const uint8_t> backup = in.BytesAt(uint64_t(zr::kExfatBootRegionSectors) << shift, 512);
      if (backup.size() == 512 && zr::IsExfatBootSector(backup) && backup[108] == shift) return Make(in, in.sector, backup);
    }
    return nullptr;
  }
  // A backup boot sector is no volume of its own: its FAT lies 12 sectors
  // before where its fields say (the copy probe places the volume).
  uint64_t start = 0;
  if (!FatAt(in, boot) && BackupStart(in, boot, start)) {
    zr::ProbeInput original(in.disk, {}, start);
    if (FatAt(original, boot)) return nullptr;
  }
  return Make(in, in.sector, boot);
}

// A backup boot sector: the volume 12 sectors before it, when its FAT lies
// where the boot sector puts it from there.
CPartition* ProbeCopy(zr::ProbeInput& in) {
  const std::span<const uint8_t> boot = in.content.subspan(0, std::min<size_t>(in.content.size(), 512));
  uint64_t start = 0;
  if (!zr::IsExfatBootSector(boot) || !BackupStart(in, boot, start) || start == in.sector) return nullptr;
  zr::ProbeInput original(in.disk, {}, start);
  if (!FatAt(original, boot)) return nullptr;
  return Make(in, start, boot);
}

std::unique_ptr<CFileNode> CreateNode(CPartition& volume) {
  return std::make_unique<CExfatFileNode>(static_cast<CExfatController*>(&volume));
}

uint64_t RootIdOf(const CPartition& volume) { return static_cast<const CExfatController&>(volume).rootId; }

constexpr zr::SearchMark kMarks[] = {{3, 4, {'E', 'X', 'F', 'A'}}};
constexpr int32_t kCopyOffsets[] = {12 * 512, 12 * 4096};

}  // namespace

const zr::ReaderRow& ExfatRow() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kExfat,
      .aliases = {0, 0},
      .word = "exfat",
      .title = "exFAT",
      .lostFolderId = exfat_ids::kLostFolders,
      .lists = true,
      .turboScan = true,
      .deepScan = true,
      .probe = Probe,
      .create = [](uint32_t kind) -> CPartition* { return new CExfatController(kind); },
      .createNode = CreateNode,
      .rootIdOf = RootIdOf,
      .rootId = 5,
      .marks = kMarks,
      .probeCopy = ProbeCopy,
      .copyOffsets = kCopyOffsets,
      .unicodeNames = true,
  };
  return row;
}
