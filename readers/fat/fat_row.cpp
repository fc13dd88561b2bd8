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

CPartition* ProbeFat32(zr::ProbeInput& in) {
  return zr::IsFat32BootSector(in.content) ? Probe(in, volume_kind::kFat32) : nullptr;
}

CPartition* ProbeFat16(zr::ProbeInput& in) {
  return zr::IsFat16BootSector(in.content) ? Probe(in, volume_kind::kFat16) : nullptr;
}

std::unique_ptr<CFileNode> CreateNode(CPartition& volume) {
  return std::make_unique<CFATFileNode>(static_cast<CFATController*>(&volume));
}

uint64_t RootIdOf(const CPartition& volume) { return static_cast<const CFATController&>(volume).rootId; }

constexpr zr::SearchMark kMarks[] = {{2, 1, {0x90}}};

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
