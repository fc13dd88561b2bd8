#include "readers/fat/fat_file_node.h"

#include <string>
#include <vector>

#include "engine/disk_controller.h"
#include "engine/file_data.h"
#include "engine/process_log.h"
#include "readers/fat/fat_controller.h"

CFATFileNode::~CFATFileNode() = default;

bool CFATFileNode::FirstCluster(uint32_t& cluster) const {
  if (!volume) return false;
  if (!fat_ids::IsEntry(id)) {
    // A folder entered by the scan: its id is its cluster.
    if (id > UINT32_MAX) return false;
    cluster = static_cast<uint32_t>(id);
    return true;
  }
  return volume->ReadEntryCluster(fat_ids::EntryOffset(id), cluster);
}

int CFATFileNode::WriteContent(ContentOutput& output, CopyReport&) {
  if (!volume || !controller) return 0;
  if (size == 0) return 1;
  uint32_t first = 0;
  if (!FirstCluster(first)) return 0;
  std::vector<DataRun> runs;
  bool chain = false;
  volume->BuildFileRuns(first, size, runs, chain);
  std::string note;
  const uint64_t trusted = TrustedFileSize(size, runs, note);
  if (!note.empty())
    volume->Log("File at cluster " + std::to_string(first) + ": " + note, "FAT directory entry size", kLogError);
  return WriteFileRuns(*this, *volume, runs, trusted, volume->clusterSize ? volume->clusterSize : 512, output);
}

int CFATFileNode::CheckDataClusters() {
  if (size == 0) return 2;
  if (flags & NodeFlags::kLive) return 1;
  uint32_t first = 0;
  if (!FirstCluster(first)) return 2;
  std::vector<DataRun> runs;
  bool chain = false;
  volume->BuildFileRuns(first, size, runs, chain);
  if (runs.empty()) return 2;
  if (chain) return 1;  // the table still holds its chain
  zr::FatLayout layout;
  if (!volume->Layout(layout)) return 2;
  const uint64_t needed = (size - 1) / layout.ClusterBytes() + 1;
  for (uint64_t i = 0; i < needed; ++i) {
    const uint64_t cluster = first + i;
    if (!layout.IsCluster(cluster) || volume->IsClusterUsed(static_cast<uint32_t>(cluster))) return 2;
  }
  return 1;
}
