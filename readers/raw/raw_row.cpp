// The raw volume's row: never probed, made by the command that carves.
#include "engine/reader_table.h"
#include "readers/raw/raw_partition.h"

const zr::ReaderRow& RawRow() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kRaw,
      .aliases = {0, 0},
      .word = "raw",
      .title = "Raw",
      .lostFolderId = 6,
      .lists = false,
      .turboScan = false,
      .deepScan = false,
      .probe = nullptr,
      .create = [](uint32_t) -> CPartition* { return new CRawPartition(); },
      .createNode = nullptr,
      .rootIdOf = nullptr,
      .rootId = 5,
      .marks = {},
  };
  return row;
}
