// The UFS rows of the reader table: one probe finds either byte order.
#include "engine/reader_table.h"
#include "readers/ufs/ondisk/superblock.h"
#include "readers/ufs/ufs_controller.h"
#include "readers/ufs/ufs_file_node.h"

namespace {

// UFS1 keeps its superblock at byte 8192, UFS2 at byte 65536.
constexpr uint64_t kSuperblockOffsets[] = {8192, 65536};
constexpr size_t kSuperblockBytes = 2048;

CPartition* Probe(zr::ProbeInput& in) {
  for (uint64_t offset : kSuperblockOffsets) {
    const auto superblock = in.BytesAt(offset, kSuperblockBytes);
    if (superblock.empty()) return nullptr;
    const zr::UfsByteOrder order = zr::ProbeUfsSuperblock(superblock);
    if (order == zr::UfsByteOrder::None) continue;
    uint64_t sectors = 0;  // of 512 bytes
    if (!CUfsController::SizeFromSuperblock(superblock, order, sectors)) return nullptr;
    auto* ufs = new CUfsController(&in.disk, in.sector, sectors, 512, offset, superblock, order);
    return ufs;
  }
  return nullptr;
}

constexpr zr::SearchMark kMarks[] = {
    {8192 + 1372, 4, {0x19, 0x01, 0x54, 0x19}},  {8192 + 1372, 4, {0x54, 0x19, 0x01, 0x00}},
    {8192 + 1372, 4, {0x19, 0x54, 0x01, 0x19}},  {8192 + 1372, 4, {0x00, 0x01, 0x19, 0x54}},
    {65536 + 1372, 4, {0x19, 0x01, 0x54, 0x19}}, {65536 + 1372, 4, {0x54, 0x19, 0x01, 0x00}},
    {65536 + 1372, 4, {0x19, 0x54, 0x01, 0x19}}, {65536 + 1372, 4, {0x00, 0x01, 0x19, 0x54}},
};

zr::ReaderRow UfsRowOf(uint32_t kind, const char* word, const char* title, uint64_t lostId,
                       CPartition* (*probe)(zr::ProbeInput&)) {
  return zr::ReaderRow{
      .kind = kind,
      .aliases = {0, 0},
      .word = word,
      .title = title,
      .lostFolderId = lostId,
      .lists = true,
      .turboScan = true,
      .deepScan = true,
      .probe = probe,
      .create = [](uint32_t k) -> CPartition* { return new CUfsController(k); },
      .createNode = [](CPartition& volume) -> std::unique_ptr<CFileNode> {
        return std::make_unique<CUfsFileNode>(static_cast<CUfsController*>(&volume));
      },
      .rootIdOf = nullptr,
      .rootId = 2,
      .marks = probe ? std::span<const zr::SearchMark>(kMarks) : std::span<const zr::SearchMark>(),
  };
}

}  // namespace

// "Lost Folders" is inode 1 on both rows: it held the bad blocks of old
// systems and no entry names it, while 6 is an ordinary file's inode.
const zr::ReaderRow& UfsRow() {
  static const zr::ReaderRow row = UfsRowOf(volume_kind::kUfs, "ufs", "UFS", 1, Probe);
  return row;
}

const zr::ReaderRow& UfsSwappedRow() {
  static const zr::ReaderRow row = UfsRowOf(volume_kind::kUfsSwapped, "ufs-swapped", "UFS (big-endian)", 1, nullptr);
  return row;
}
