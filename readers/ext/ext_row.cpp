// The ext2/3/4 row of the reader table.
#include "engine/byte_order.h"
#include "engine/reader_table.h"
#include "readers/ext/ext_controller.h"
#include "readers/ext/ext_file_node.h"
#include "readers/ext/ondisk/superblock.h"

namespace {

CPartition* Probe(zr::ProbeInput& in) {
  const auto bytes = in.BytesAt(1024, 1024);
  ExtSuperblock sb;
  if (bytes.empty() || !ParseExtSuperblock(bytes, sb) || !PlausibleExtSuperblock(sb)) return nullptr;
  // A backup heading a later group is no volume of its own: ProbeCopy
  // places the volume it belongs to.
  uint64_t group = 0;
  if (ExtCopyGroup(sb, group)) return nullptr;
  auto* ext = new CExtController(&in.disk, in.sector, bytes);
  if (in.Fits(ext->SizeInBytes())) return ext;
  delete ext;
  return nullptr;
}

// A backup superblock 1,024 bytes past the probed sector: its group number
// and the geometry place the volume's start.
CPartition* ProbeCopy(zr::ProbeInput& in) {
  const auto bytes = in.BytesAt(1024, 1024);
  ExtSuperblock sb;
  if (bytes.empty() || !ParseExtSuperblock(bytes, sb) || !PlausibleExtSuperblock(sb)) return nullptr;
  uint64_t group = 0, offset = 0, here = 0;
  if (!ExtCopyGroup(sb, group) || !ExtSuperblockOffset(sb, group, offset) || in.sectorSize == 0 ||
      zr::MulOverflows(in.sector, in.sectorSize, here) || zr::AddOverflows(here, 1024, here) || offset > here ||
      (here - offset) % in.sectorSize != 0)
    return nullptr;
  zr::ProbeInput start(in.disk, {}, (here - offset) / in.sectorSize);
  auto* ext = new CExtController(&in.disk, start.sector, bytes);
  if (ext->superblockOffset == offset && start.Fits(ext->SizeInBytes())) return ext;
  delete ext;
  return nullptr;
}

constexpr zr::SearchMark kMarks[] = {{1024 + 0x38, 2, {0x53, 0xEF}}};
// A backup heading a group of 4 KiB blocks or larger starts a block, so it
// lies on a boundary where volumes start, 1,024 bytes past the sector its
// probe is handed.
constexpr int32_t kCopyOffsets[] = {0, -1024};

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
      .probeCopy = ProbeCopy,
      .copyOffsets = kCopyOffsets,
  };
  return row;
}
