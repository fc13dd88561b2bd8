// The XFS row of the reader table.
#include "engine/byte_order.h"
#include "engine/reader_table.h"
#include "readers/xfs/ondisk/superblock.h"
#include "readers/xfs/xfs_controller.h"
#include "readers/xfs/xfs_file_node.h"

namespace {

CPartition* Probe(zr::ProbeInput& in) {
  XfsSuperblock sb;
  if (!ParseXfsSuperblock(in.content, sb) || !PlausibleXfsSuperblock(sb)) return nullptr;
  // The volume's extent is the superblock's block count. (Block size x
  // group count alone would accept nearly anything.)
  uint64_t bytes = 0;
  if (zr::MulOverflows(sb.dataBlocks, sb.blockSize, bytes) || !in.Fits(bytes)) return nullptr;
  return new CXfsController(&in.disk, in.sector, in.content);
}

constexpr zr::SearchMark kMarks[] = {{0, 4, {'X', 'F', 'S', 'B'}}};

}  // namespace

const zr::ReaderRow& XfsRow() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kXfs,
      .aliases = {0, 0},
      .word = "xfs",
      .title = "SGI (XFS)",
      .lostFolderId = 6,
      .lists = true,
      .turboScan = false,
      .deepScan = true,
      .probe = Probe,
      .create = [](uint32_t) -> CPartition* { return new CXfsController(); },
      .createNode = [](CPartition& volume) -> std::unique_ptr<CFileNode> {
        return std::make_unique<CXfsFileNode>(static_cast<CXfsController*>(&volume));
      },
      .rootIdOf = [](const CPartition& volume) { return static_cast<const CXfsController&>(volume).rootInode; },
      .rootId = 0,
      .marks = kMarks,
  };
  return row;
}
