// The XFS row of the reader table.
#include "engine/byte_order.h"
#include "engine/reader_table.h"
#include "readers/xfs/ondisk/superblock.h"
#include "readers/xfs/xfs_controller.h"
#include "readers/xfs/xfs_file_node.h"

namespace {

// The allocation group whose first sector holds this superblock, from the
// AGF and AGI that follow it (the superblock does not name its group); -1
// when they do not agree or are not there.
int64_t GroupOf(zr::ProbeInput& in, const XfsSuperblock& sb) {
  const std::span<const uint8_t> agf = in.BytesAt(sb.sectorSize, 12);
  if (agf.size() < 12 || zr::be32(agf.data()) != 0x58414746) return -1;  // "XAGF"
  const uint32_t group = zr::be32(agf.data() + 8);
  const std::span<const uint8_t> agi = in.BytesAt(2 * uint64_t(sb.sectorSize), 12);
  if (agi.size() < 12 || zr::be32(agi.data()) != 0x58414749 || zr::be32(agi.data() + 8) != group) return -1;  // "XAGI"
  return group;
}

CPartition* Probe(zr::ProbeInput& in) {
  XfsSuperblock sb;
  if (!ParseXfsSuperblock(in.content, sb) || !PlausibleXfsSuperblock(sb)) return nullptr;
  // A copy heading a later group is no volume of its own: ProbeCopy places
  // the volume it belongs to.
  if (GroupOf(in, sb) > 0) return nullptr;
  // The volume's extent is the superblock's block count. (Block size x
  // group count alone would accept nearly anything.)
  uint64_t bytes = 0;
  if (zr::MulOverflows(sb.dataBlocks, sb.blockSize, bytes) || !in.Fits(bytes)) return nullptr;
  return new CXfsController(&in.disk, in.sector, in.content);
}

CPartition* ProbeCopy(zr::ProbeInput& in) {
  XfsSuperblock sb;
  if (!ParseXfsSuperblock(in.content, sb) || !PlausibleXfsSuperblock(sb)) return nullptr;
  const int64_t group = GroupOf(in, sb);
  if (group <= 0 || uint64_t(group) >= sb.groupCount || in.sectorSize == 0) return nullptr;
  // Every group but the last holds exactly blocksPerGroup blocks.
  uint64_t back = 0, here = 0, bytes = 0;
  if (zr::MulOverflows(uint64_t(group) * sb.blocksPerGroup, sb.blockSize, back) ||
      zr::MulOverflows(in.sector, in.sectorSize, here) || back > here || back % in.sectorSize != 0 ||
      zr::MulOverflows(sb.dataBlocks, sb.blockSize, bytes))
    return nullptr;
  zr::ProbeInput start(in.disk, in.content, (here - back) / in.sectorSize);
  if (!start.Fits(bytes)) return nullptr;
  return new CXfsController(&in.disk, start.sector, in.content);
}

constexpr zr::SearchMark kMarks[] = {{0, 4, {'X', 'F', 'S', 'B'}}};

}  // namespace

const zr::ReaderRow& XfsRow() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kXfs,
      .aliases = {0, 0},
      .word = "xfs",
      .title = "SGI (XFS)",
      .lostFolderId = CXfsController::kLostFoldersId,
      .lists = true,
      .turboScan = true,
      .deepScan = true,
      .probe = Probe,
      .create = [](uint32_t) -> CPartition* { return new CXfsController(); },
      .createNode = [](CPartition& volume) -> std::unique_ptr<CFileNode> {
        return std::make_unique<CXfsFileNode>(static_cast<CXfsController*>(&volume));
      },
      .rootIdOf = [](const CPartition& volume) { return static_cast<const CXfsController&>(volume).rootInode; },
      .rootId = 0,
      .marks = kMarks,
      .probeCopy = ProbeCopy,
  };
  return row;
}
