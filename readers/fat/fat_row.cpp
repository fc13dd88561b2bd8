// The FAT rows of the reader table: FAT32 is probed before FAT12/16.
#include "engine/byte_order.h"
#include "engine/reader_table.h"
#include "readers/fat/fat_controller.h"
#include "readers/fat/fat_file_node.h"
#include "readers/fat/ondisk/boot_sector.h"

namespace {

CPartition* Probe(zr::ProbeInput& in, uint32_t kind) {
  auto* fat = new CFATController(&in.disk, in.sector, kind, in.content);
  if (in.Fits(fat->SizeInBytes())) return fat;
  delete fat;
  return nullptr;
}

// Whether a FAT32 table starts where the boot sector `boot` puts the first
// or second FAT of a volume starting at `at`'s sector: entry 0 holds the
// media byte, entry 1 the end-of-chain mark (its two top flags may be clear).
bool Fat32TableAt(zr::ProbeInput& at, std::span<const uint8_t> boot) {
  const uint64_t bytesPerSector = zr::le16(boot, 11) ? zr::le16(boot, 11) : 512;
  const uint64_t reserved = zr::le16(boot, 14), perFat = zr::le32(boot, 36);
  const uint32_t media = boot[0x15];
  for (uint64_t copy = 0; copy < 2; ++copy) {
    const std::span<const uint8_t> entries = at.BytesAt((reserved + copy * perFat) * bytesPerSector, 8);
    if (entries.size() < 8) continue;
    if ((zr::le32(entries, 0) & 0x0FFFFFFF) == (0x0FFFFF00 | media) &&
        (zr::le32(entries, 4) & 0x03FFFFFF) == 0x03FFFFFF)
      return true;
  }
  return false;
}

// The volume whose backup boot sector (kept 6 sectors in) this sector would
// be, as a probe of its start; false when the sector is too close to the
// disk's start.
bool BackupStart(zr::ProbeInput& in, uint64_t& start) {
  const uint64_t bytesPerSector = zr::le16(in.content, 11) ? zr::le16(in.content, 11) : 512;
  const uint64_t back = uint64_t{zr::le16(in.content, 50)} * bytesPerSector;
  if (in.sectorSize == 0 || back % in.sectorSize != 0 || in.sector < back / in.sectorSize) return false;
  start = in.sector - back / in.sectorSize;
  return true;
}

CPartition* ProbeFat32(zr::ProbeInput& in) {
  if (!zr::IsFat32BootSector(in.content)) return nullptr;
  // A backup boot sector is no volume of its own: its FATs lie 6 sectors
  // before where its fields say (ProbeCopy places the volume). Where neither
  // place holds a FAT, the sector is taken for the volume's first.
  uint64_t start = 0;
  if (!Fat32TableAt(in, in.content) && BackupStart(in, start)) {
    zr::ProbeInput original(in.disk, {}, start);
    if (Fat32TableAt(original, in.content)) return nullptr;
  }
  return Probe(in, volume_kind::kFat32);
}

// A backup boot sector: the volume 6 sectors before it, when its FATs lie
// where the boot sector puts them from there.
CPartition* ProbeCopyFat32(zr::ProbeInput& in) {
  uint64_t start = 0;
  if (!zr::IsFat32BootSector(in.content) || !BackupStart(in, start) || start == in.sector) return nullptr;
  zr::ProbeInput original(in.disk, {}, start);
  if (!Fat32TableAt(original, in.content)) return nullptr;
  auto* fat = new CFATController(&in.disk, start, volume_kind::kFat32, in.content);
  if (original.Fits(fat->SizeInBytes())) return fat;
  delete fat;
  return nullptr;
}

// What every FAT12/16 formatter writes and a sector of other data seldom
// holds: a sector size, a media byte, and either the boot signature or a
// first FAT that starts with that media byte. A sector failing these (bytes
// per sector 0, no signature: the bytes of a font, say) is no volume.
bool Fat16SelfConsistent(zr::ProbeInput& in) {
  const std::span<const uint8_t> boot = in.content;
  const uint32_t bytesPerSector = zr::le16(boot, 11), media = boot[0x15];
  if (bytesPerSector == 0 || (media != 0xF0 && media < 0xF8)) return false;
  if (boot[510] == 0x55 && boot[511] == 0xAA) return true;
  const std::span<const uint8_t> fat = in.BytesAt(uint64_t{zr::le16(boot, 14)} * bytesPerSector, 4);
  return fat.size() == 4 && fat[0] == media && fat[1] == 0xFF && fat[2] == 0xFF;
}

CPartition* ProbeFat16(zr::ProbeInput& in) {
  return zr::IsFat16BootSector(in.content) && Fat16SelfConsistent(in) ? Probe(in, volume_kind::kFat16) : nullptr;
}

std::unique_ptr<CFileNode> CreateNode(CPartition& volume) {
  return std::make_unique<CFATFileNode>(static_cast<CFATController*>(&volume));
}

uint64_t RootIdOf(const CPartition& volume) { return static_cast<const CFATController&>(volume).rootId; }

constexpr zr::SearchMark kMarks[] = {{2, 1, {0x90}}};
constexpr int32_t kFat32CopyOffsets[] = {6 * 512};

}  // namespace

const zr::ReaderRow& Fat32Row() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kFat32,
      .aliases = {0, 0},
      .word = "fat32",
      .title = "FAT32",
      .lostFolderId = fat_ids::kLostFolders,
      .lists = true,
      .turboScan = true,
      .deepScan = true,
      .probe = ProbeFat32,
      .create = [](uint32_t kind) -> CPartition* { return new CFATController(kind); },
      .createNode = CreateNode,
      .rootIdOf = RootIdOf,
      .rootId = 2,
      .marks = kMarks,
      .probeCopy = ProbeCopyFat32,
      .copyOffsets = kFat32CopyOffsets,
      .unicodeNames = true,
  };
  return row;
}

const zr::ReaderRow& Fat16Row() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kFat16,
      .aliases = {0, 0},
      .word = "fat16",
      .title = "FAT12/16",
      .lostFolderId = fat_ids::kLostFolders,
      .lists = true,
      .turboScan = true,
      .deepScan = true,
      .probe = ProbeFat16,
      .create = [](uint32_t kind) -> CPartition* { return new CFATController(kind); },
      .createNode = CreateNode,
      .rootIdOf = RootIdOf,
      .rootId = 1,
      .marks = kMarks,
      .unicodeNames = true,
  };
  return row;
}
