#include "readers/hfs/hfs_file_node.h"

#include <string>

#include "engine/disk_controller.h"
#include "engine/file_data.h"
#include "engine/process_log.h"
#include "readers/hfs/hfs_controller.h"

CHFSFileNode::~CHFSFileNode() = default;

int CHFSFileNode::LoadForkExtents(bool quiet) {
  if (loaded) return 1;
  if (!volume || !volume->Attached() || volume->catalogNodeSize == 0 || dataStartSector == 0) return 0;
  // The node's byte offset inside the volume. The sector may be coarser than
  // a node's alignment (4096-byte sectors, a node copied into the journal at
  // a 512-byte boundary): the node is looked for at each 512 bytes of it.
  const uint32_t sourceSector = volume->SourceSectorSize();
  const uint64_t absolute = dataStartSector * sourceSector;
  if (absolute / sourceSector != dataStartSector || absolute < volume->StartByte()) return 0;
  const uint64_t first = absolute - volume->StartByte();
  const uint32_t nodeSize = volume->catalogNodeSize;
  std::vector<uint8_t> node(nodeSize);
  std::vector<zr::HfsRecordRange> ranges;
  zr::HfsCatalogEntry entry;
  for (uint32_t delta = 0; delta < sourceSector; delta += 512) {
    if (volume->ReadBytes(node.data(), nodeSize, first + delta) != 0) continue;
    const zr::HfsNodeDescriptor d = zr::ParseHfsNodeDescriptor(node);
    // A leaf of the live tree listed despite a damaged descriptor is read too.
    if (!zr::HfsReadAsLeaf(d)) continue;
    zr::HfsNodeRecords(node, ranges);
    for (const zr::HfsRecordRange& r : ranges) {
      if (!zr::ParseHfsCatalogRecord(std::span<const uint8_t>(node).subspan(r.begin, r.end - r.begin), entry) ||
          entry.type != zr::kHfsFileRecord || entry.parentId != parentId || (name.empty() ? entry.id != id : entry.name != name))
        continue;
      if (entry.id != id) return 0;
      // A hard link's data belong to the file it shares with its other names.
      zr::HfsCatalogEntry target;
      if (zr::IsHfsHardLink(entry) && volume->FindLinkTarget(entry.special, target)) entry = target;
      runs = entry.dataFork.extents;
      forkSize = entry.dataFork.logicalSize;
      const uint64_t inFork = entry.dataFork.ExtentBlocks();
      if (inFork < entry.dataFork.totalBlocks)
        volume->FindOverflowExtents(entry.id, 0, inFork, entry.dataFork.totalBlocks, runs, quiet);
      loaded = true;
      return 1;
    }
  }
  return 0;
}

int CHFSFileNode::WriteContent(ContentOutput& output, CopyReport&) {
  if (!volume || !controller) return 0;
  if (IsFolder()) return 0;
  if (size == 0) return 1;
  if (!LoadForkExtents()) {
    volume->Log("File " + std::to_string(id) + ": its catalog record is no longer in the node it was listed from",
                "HFS+ catalog leaf", kLogError);
    return 0;
  }
  std::vector<DataRun> data;
  uint64_t fileOffset = 0;
  for (const zr::HfsExtent& e : runs) {
    uint64_t byte = 0, length = 0;
    if (!volume->ExtentBytes(e, byte, length)) {
      volume->Log("File " + std::to_string(id) + ": extent at block " + std::to_string(e.start) + " (" +
                      std::to_string(e.count) + " blocks) lies outside the volume",
                  "HFS+ fork data", kLogError);
      break;
    }
    data.push_back({fileOffset, byte, length, false});
    fileOffset += length;
    if (fileOffset >= size) break;
  }
  // HFS+ files have no holes: bytes no extent maps are lost, not zeros. The
  // mapped part is saved and the file is reported as not read whole.
  if (fileOffset < size) {
    volume->Log("File " + std::to_string(id) + ": its extents map " + std::to_string(fileOffset) + " of " +
                    std::to_string(size) + " bytes; saved up to there",
                "HFS+ fork data and extents-overflow B-tree", kLogError);
    WriteFileRuns(*this, *volume, data, fileOffset, volume->blockSize ? volume->blockSize : 512, output);
    return 0;
  }
  return WriteFileRuns(*this, *volume, data, size, volume->blockSize ? volume->blockSize : 512, output);
}

int CHFSFileNode::CheckDataClusters() {
  if (flags & NodeFlags::kLive) return 1;
  if (!volume || IsFolder()) return 0;
  if (size == 0) return 1;  // nothing of it can be lost
  // Without the allocation file every block would count as in use.
  if (!volume->primaryBitmap || !LoadForkExtents(true)) return 0;
  // A size the volume cannot hold is damage; it also bounds the walk below.
  if (volume->blockSize == 0 || size > volume->SizeInBytes()) return 2;
  // Free blocks in file order up to the first one in use: the data is whole
  // when the file fits before it.
  const uint64_t needed = (size - 1) / volume->blockSize + 1;
  uint64_t free = 0;
  for (const zr::HfsExtent& e : runs) {
    for (uint64_t b = 0; b < e.count && free < needed; ++b) {
      if (volume->IsBlockUsed(e.start + b)) return 2;
      ++free;
    }
  }
  return free >= needed ? 1 : 2;
}
