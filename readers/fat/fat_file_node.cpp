#include "readers/fat/fat_file_node.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/copy_report.h"
#include "engine/disk_controller.h"
#include "engine/file_data.h"
#include "engine/process_log.h"
#include "readers/fat/fat_controller.h"

CFATFileNode::~CFATFileNode() = default;

bool CFATFileNode::FirstCluster(uint32_t& cluster, bool* chainHeld) const {
  if (!volume) return false;
  if (chainHeld) *chainHeld = (flags & NodeFlags::kLive) != 0;
  if (!fat_ids::IsEntry(id)) {
    // A folder entered by the scan: its id is its cluster.
    if (id > UINT32_MAX) return false;
    cluster = static_cast<uint32_t>(id);
    return true;
  }
  bool deleted = true;
  if (!volume->ReadEntryCluster(fat_ids::EntryOffset(id), cluster, &deleted)) return false;
  // A file listed under "Lost Folders" whose entry is not marked deleted
  // lost only the link to its folder: its chain is still in the table when
  // its first cluster is in use. A deleted one's chain is cleared.
  if (chainHeld && !*chainHeld && !deleted && volume->IsClusterUsed(cluster)) *chainHeld = true;
  return true;
}

int CFATFileNode::WriteContent(ContentOutput& output, CopyReport& report) {
  if (!volume || !controller) return 0;
  if (size == 0) return 1;
  uint32_t first = 0;
  bool chainHeld = false;
  if (!FirstCluster(first, &chainHeld)) return 0;
  std::vector<DataRun> runs;
  bool chain = false;
  std::string note;
  volume->BuildFileRuns(first, size, chainHeld, runs, chain, &note);
  // FAT files have no holes: what the runs do not map is not the file's.
  const uint64_t mapped = MappedEnd(runs);
  if (note.empty() && mapped < size) note = "size " + std::to_string(size) + " runs past the data area; saved to its end";
  if (!note.empty())
    volume->Log("File at cluster " + std::to_string(first) + ": " + note, "FAT directory entry size", kLogError);
  const uint64_t saved = std::min<uint64_t>(size, mapped);
  const uint32_t unit = volume->clusterSize ? volume->clusterSize : 512;
  if (chainHeld) return WriteFileRuns(*this, *volume, runs, saved, unit, output);
  // A deleted file's clusters that are in use again hold another file's
  // bytes: zeros in their place, charged to the copy as unreadable, and one
  // line, so the saved file is known to be damaged there.
  uint64_t overwritten = 0;
  uint32_t firstTaken = 0;
  const std::vector<DataRun> checked = MarkTakenClusters(runs, first, saved, overwritten, firstTaken);
  const int result = WriteFileRuns(*this, *volume, checked, saved, unit, output);
  if (overwritten) {
    report.unreadableBytes += overwritten;
    volume->Log("Deleted file at cluster " + std::to_string(first) + ": " + std::to_string(overwritten) + " of its " +
                    std::to_string(saved) + " bytes lie in clusters in use again (the first " +
                    std::to_string(firstTaken) + "); written as zeros",
                "FAT cluster in use", kLogError);
  }
  return result;
}

std::vector<DataRun> CFATFileNode::MarkTakenClusters(const std::vector<DataRun>& runs, uint32_t first, uint64_t saved,
                                                     uint64_t& overwritten, uint32_t& firstTaken) {
  zr::FatLayout l;
  if (!volume->Layout(l) || l.ClusterBytes() == 0) return runs;
  const uint64_t unit = l.ClusterBytes();
  std::vector<DataRun> checked;
  // The runs of a deleted file are its clusters from the first one on, cut
  // at the data area's end (BuildFileRuns): one cluster after another.
  for (const DataRun& run : runs) {
    for (uint64_t at = 0; at < run.length; at += unit) {
      const uint64_t fileByte = run.fileOffset + at;
      if (fileByte >= saved) break;
      const uint64_t cluster = first + fileByte / unit;
      const bool taken = !l.IsCluster(cluster) || volume->IsClusterUsed(static_cast<uint32_t>(cluster));
      const uint64_t length = std::min(unit, run.length - at);
      if (taken) {
        overwritten += std::min(length, saved - fileByte);
        if (firstTaken == 0) firstTaken = static_cast<uint32_t>(cluster);
      }
      if (!checked.empty() && checked.back().zeros == taken &&
          checked.back().fileOffset + checked.back().length == fileByte &&
          checked.back().volumeOffset + checked.back().length == run.volumeOffset + at)
        checked.back().length += length;
      else
        checked.push_back({fileByte, run.volumeOffset + at, length, taken});
    }
  }
  return checked;
}

int CFATFileNode::CheckDataClusters() {
  if (size == 0) return 2;
  if (flags & NodeFlags::kLive) return 1;
  uint32_t first = 0;
  bool chainHeld = false;
  if (!volume || !FirstCluster(first, &chainHeld)) return 2;
  if (chainHeld) return 1;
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
