// The raw volume's row: never probed; made by the command that carves, or
// by loading tree information that holds a raw volume.
#include "engine/reader_table.h"
#include "readers/raw/raw_file_node.h"
#include "readers/raw/raw_partition.h"

namespace {
std::unique_ptr<CFileNode> CreateNode(CPartition& volume) {
  return std::make_unique<CRawFileNode>(static_cast<CRawPartition*>(&volume));
}
}  // namespace

const zr::ReaderRow& RawRow() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kRaw,
      .aliases = {0, 0},
      .word = "raw",
      .title = "Raw",
      .lostFolderId = raw_ids::kLostFolders,
      .lists = true,
      .turboScan = false,
      .deepScan = false,
      .probe = nullptr,
      .create = [](uint32_t) -> CPartition* { return new CRawPartition(); },
      .createNode = CreateNode,
      .rootIdOf = nullptr,
      .rootId = raw_ids::kRoot,
      .marks = {},
  };
  return row;
}
