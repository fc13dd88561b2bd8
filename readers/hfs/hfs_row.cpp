// The HFS+ row of the reader table.
#include "engine/reader_table.h"
#include "readers/hfs/hfs_controller.h"
#include "readers/hfs/hfs_file_node.h"
#include "readers/hfs/ondisk/volume_header.h"

namespace {

// Hands the caller a new controller, or null when nothing fits. The size is known only once the
// controller is built from the header, so the fit test comes last and a controller that fails it
// is deleted here.
CPartition* Probe(zr::ProbeInput& in) {
  auto header = in.BytesAt(1024, 512);
  if (header.empty()) return nullptr;
  // A wrapped volume is read where it is embedded; the wrapper's start
  // stays its found location.
  uint64_t embedded = 0;
  if (zr::HfsWrapperEmbeddedOffset(header, embedded)) {
    if (in.sectorSize == 0 || embedded % in.sectorSize != 0) return nullptr;
    header = in.BytesAt(embedded + 1024, 512);
    if (header.empty()) return nullptr;
  }
  if (!zr::IsHfsPlusHeader(header, in.sectorSize)) return nullptr;
  auto* hfs = new CHFSController(&in.disk, in.sector + embedded / in.sectorSize, header);
  hfs->foundLocation = in.sector;
  // The size counts from the embedded volume, so its offset is added to reach from the probed
  // start.
  if (in.Fits(embedded + hfs->SizeInBytes())) return hfs;
  delete hfs;
  return nullptr;
}

// The same two signatures IsHfsPlusHeader accepts: 0x482B is "H+" and 0x4858 is "HX".
constexpr zr::SearchMark kMarks[] = {{1024, 2, {'H', '+'}}, {1024, 2, {'H', 'X'}}};

}  // namespace

const zr::ReaderRow& HfsRow() {
  static const zr::ReaderRow row{
      .kind = volume_kind::kHfs,
      .aliases = {volume_kind::kHfsAlt16, volume_kind::kHfsAlt1024},
      .word = "hfs",
      .title = "HFS+",
      .lostFolderId = 6,
      .lists = true,
      .turboScan = true,
      .deepScan = true,
      .probe = Probe,
      .create = [](uint32_t kind) -> CPartition* { return new CHFSController(kind); },
      .createNode = [](CPartition& volume) -> std::unique_ptr<CFileNode> {
        return std::make_unique<CHFSFileNode>(static_cast<CHFSController*>(&volume));
      },
      .rootIdOf = nullptr,
      .rootId = 2,
      .marks = kMarks,
      .unicodeNames = true,
      .namesMayHoldNulOrSlash = true,
  };
  return row;
}
