/*
 * Writes a file's content to an output and rates how much of a deleted file can still be read.
 * Both jobs reread the stream extension that the node's id points at, through Stream, which also
 * decides whether the cluster chain still belongs to the file. Saving turns the stream into runs
 * and, for a deleted file, checks them cluster by cluster against the allocation bitmap before
 * copying. Layout and bitmap are kept by the volume, so a node without one gives up early.
 */
#include "readers/exfat/exfat_file_node.h"

#include <algorithm>
#include <string>

#include "engine/copy_report.h"
#include "engine/file_data.h"
#include "engine/process_log.h"
#include "readers/exfat/exfat_controller.h"

CExfatFileNode::~CExfatFileNode() = default;

bool CExfatFileNode::Stream(zr::ExfatStream& stream, bool& chainHeld) const {
  // An id without the entry tag is a cluster number or the root, and EntryOffset would turn it
  // into an unrelated position.
  if (!volume || !exfat_ids::IsEntry(id)) return false;
  bool inUse = false;
  if (!volume->ReadStream(exfat_ids::EntryOffset(id), stream, inUse)) return false;
  // An entry in use may outlive its clusters, so the first cluster is tested too. With the bitmap
  // unknown IsClusterUsed answers true, and such an entry then counts as holding its chain.
  chainHeld = (flags & NodeFlags::kLive) || (inUse && volume->IsClusterUsed(stream.firstCluster));
  return true;
}

int CExfatFileNode::WriteContent(ContentOutput& output, CopyReport& report) {
  if (!volume || !controller) return 0;
  if (size == 0 || IsFolder()) return 1;
  zr::ExfatStream stream;
  bool chainHeld = false;
  if (!Stream(stream, chainHeld)) {
    volume->Log("File entry at byte " + std::to_string(exfat_ids::EntryOffset(id)) +
                    ": no stream extension there any more; nothing saved",
                "exFAT stream extension", kLogError);
    return 0;
  }
  std::vector<DataRun> runs;
  std::string note;
  std::string how;
  volume->BuildFileRuns(stream, size, chainHeld, runs, note, &how);
  const std::string where = "File at cluster " + std::to_string(stream.firstCluster);
  if (!note.empty()) volume->Log(where + ": " + note, "exFAT file data", kLogError);
  // A chain cut short gives runs that end before the size; the output stops there as well.
  const uint64_t saved = std::min<uint64_t>(size, MappedEnd(runs));
  // The fallback keeps the step of the loop below above zero, without which it would not advance.
  const uint32_t unit = volume->clusterSize ? volume->clusterSize : 512;
  if (chainHeld) return WriteFileRuns(*this, *volume, runs, saved, unit, output);
  if (!how.empty()) volume->Log("Deleted " + where + ": " + how, "exFAT deleted file", kLogInformation);
  // Clusters in use again hold another file's bytes: zeros in their place,
  // charged as unreadable, one line.
  const uint64_t unitBytes = unit;
  uint64_t overwritten = 0, firstTaken = 0;
  std::vector<DataRun> checked;
  for (const DataRun& run : runs) {
    for (uint64_t at = 0; at < run.length; at += unitBytes) {
      const uint64_t fileByte = run.fileOffset + at;
      if (fileByte >= saved) break;
      const uint64_t length = std::min(unitBytes, run.length - at);
      const uint64_t cluster = volume->ClusterAt(run.volumeOffset + at);
      const bool taken = volume->IsClusterUsed(cluster);
      if (taken) {
        // The last cluster is charged for the file's part alone: with 4096-byte clusters and 10000
        // bytes saved, a taken third cluster adds 10000 - 8192 = 1808.
        overwritten += std::min(length, saved - fileByte);
        if (firstTaken == 0) firstTaken = cluster;
      }
      const bool zeros = taken || run.zeros;
      // Pieces join when they touch both in the file and on the volume and agree on zeros. Three
      // consecutive clusters with the middle one taken thus become three runs.
      if (!checked.empty() && checked.back().zeros == zeros && checked.back().fileOffset + checked.back().length == fileByte &&
          checked.back().volumeOffset + checked.back().length == run.volumeOffset + at)
        checked.back().length += length;
      else
        checked.push_back({fileByte, run.volumeOffset + at, length, zeros});
    }
  }
  const int result = WriteFileRuns(*this, *volume, checked, saved, unit, output);
  if (overwritten) {
    report.unreadableBytes += overwritten;
    volume->Log("Deleted " + where + ": " + std::to_string(overwritten) + " of its " + std::to_string(saved) +
                    " bytes lie in clusters in use again (the first " + std::to_string(firstTaken) +
                    "); written as zeros",
                "exFAT cluster in use", kLogError);
  }
  return result;
}

int CExfatFileNode::GetCondition(uint64_t) {
  // A folder the scan entered has a cluster id and rates 1; one known just by its entry could not
  // be entered and rates 2.
  if (IsFolder()) return exfat_ids::IsEntry(id) ? 2 : 1;
  if (size == 0 || (flags & NodeFlags::kLive)) return 1;
  zr::ExfatStream stream;
  bool chainHeld = false;
  if (!volume || !Stream(stream, chainHeld)) return 0;
  if (chainHeld) return 1;
  zr::ExfatLayout l;
  // Without a bitmap every cluster would read as used and the file would wrongly rate 2.
  if (!volume->Layout(l) || !volume->BitmapKnown()) return 0;
  // Rounds up: 4097 bytes in 4096-byte clusters need 2. A size of 0, which would wrap here, has
  // returned above.
  const uint64_t needed = (size - 1) / l.ClusterBytes() + 1;
  std::vector<uint32_t> clusters;
  std::string how;
  volume->DeletedFileClusters(stream, size, clusters, how);
  if (clusters.size() < needed) return 2;
  for (uint32_t cluster : clusters)
    if (volume->IsClusterUsed(cluster)) return 2;
  return 1;
}
