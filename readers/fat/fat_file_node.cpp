#include "readers/fat/fat_file_node.h"

#include <algorithm>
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
  std::string note;
  volume->BuildFileRuns(first, size, (flags & NodeFlags::kLive) != 0, runs, chain, &note);
  // FAT files have no holes: what the runs do not map is not the file's.
  const uint64_t mapped = MappedEnd(runs);
  if (note.empty() && mapped < size) note = "size " + std::to_string(size) + " runs past the data area; saved to its end";
  if (!note.empty())
    volume->Log("File at cluster " + std::to_string(first) + ": " + note, "FAT directory entry size", kLogError);
  return WriteFileRuns(*this, *volume, runs, std::min<uint64_t>(size, mapped),
                       volume->clusterSize ? volume->clusterSize : 512, output);
}

int CFATFileNode::CheckDataClusters() {
  if (size == 0) return 2;
  if (flags & NodeFlags::kLive) return 1;
  uint32_t first = 0;
  if (!volume || !FirstCluster(first)) return 2;
  zr::FatLayout layout;
  if (!volume->Layout(layout)) return 2;
  // A deleted file's chain is cleared: its data are the clusters from its
  // first one for its size, and any of them in use again belongs to
  // another file now (a chain starting there is that file's, not this one's).
  const uint64_t needed = (size - 1) / layout.ClusterBytes() + 1;
  if (needed > layout.clusterCount) return 2;
  for (uint64_t i = 0; i < needed; ++i) {
    const uint64_t cluster = first + i;
    if (!layout.IsCluster(cluster) || volume->IsClusterUsed(static_cast<uint32_t>(cluster))) return 2;
  }
  return 1;
}

int CFATFileNode::GetCondition(uint64_t) {
  if (IsFolder()) {
    // A deleted folder the scan could enter is known by its cluster, whose
    // "." still names it; one known only by its entry lost its cluster.
    return fat_ids::IsEntry(id) ? 2 : 1;
  }
  if (size == 0) return 1;  // no data to lose
  return CheckDataClusters();
}
