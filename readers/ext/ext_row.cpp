// The ext2/3/4 row of the reader table.
#include "engine/reader_table.h"
#include "readers/ext/ext_controller.h"
#include "readers/ext/ext_file_node.h"
#include "readers/ext/ondisk/superblock.h"

namespace {

CPartition* Probe(zr::ProbeInput& in) {
  const auto bytes = in.BytesAt(1024, 1024);
  ExtSuperblock sb;
  if (bytes.empty() || !ParseExtSuperblock(bytes, sb) || !PlausibleExtSuperblock(sb)) return nullptr;
  auto* ext = new CExtController(&in.disk, in.sector, bytes);
  if (in.Fits(ext->SizeInBytes())) return ext;
  delete ext;
  return nullptr;
}

constexpr zr::SearchMark kMarks[] = {{1024 + 0x38, 2, {0x53, 0xEF}}};

}  // namespace

const zr::ReaderRow& ExtRow() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kExt,
      .aliases = {0, 0},
      .word = "ext",
      .title = "Linux (ext2/3/4)",
      .lostFolderId = 6,
      .lists = true,
      .turboScan = true,
      .deepScan = true,
      .probe = Probe,
      .create = [](uint32_t) -> CPartition* { return new CExtController(); },
      .createNode = [](CPartition& volume) -> std::unique_ptr<CFileNode> {
        return std::make_unique<CExtFileNode>(static_cast<CExtController*>(&volume));
      },
      .rootIdOf = nullptr,
      .rootId = 2,
      .marks = kMarks,
  };
  return row;
}
