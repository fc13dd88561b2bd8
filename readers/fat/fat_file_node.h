// A file or folder of a FAT volume, read back from the node store. A file's
// id names its short entry, which is read again for the first cluster.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/file_data.h"
#include "engine/node_store.h"

class CFATController;

class CFATFileNode : public CFileNode {
 public:
  explicit CFATFileNode(CFATController* volume = nullptr) : volume(volume) {}
  ~CFATFileNode() override;

  int WriteContent(ContentOutput& output, CopyReport& report) override;
  // 1 when the data is likely intact (live, its chain still in the table,
  // or every cluster it needs is still free), 2 when part of it is in use by
  // something else or unknown.
  virtual int CheckDataClusters();
  // The condition of a deleted entry: CheckDataClusters for files; folders
  // by whether their cluster still opens them; empty files have nothing
  // another file could take.
  int GetCondition(uint64_t id) override;

  CFATController* volume;

 private:
  // The first cluster; with `chainHeld`, whether the table still holds the
  // file's chain (live, or an undeleted entry whose first cluster is in use).
  bool FirstCluster(uint32_t& cluster, bool* chainHeld = nullptr) const;
  // `runs` with each cluster in use again made zeros (up to `saved` bytes):
  // how many bytes that took, and the first such cluster.
  std::vector<DataRun> MarkTakenClusters(const std::vector<DataRun>& runs, uint32_t first, uint64_t saved,
                                         uint64_t& overwritten, uint32_t& firstTaken);
};
