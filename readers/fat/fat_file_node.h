// A file or folder of a FAT volume, read back from the node store. A file's
// id names its short entry, which is read again for the first cluster.
#pragma once

#include <cstdint>

#include "engine/node_store.h"

class CFATController;

class CFATFileNode : public CFileNode {
 public:
  explicit CFATFileNode(CFATController* volume = nullptr) : volume(volume) {}
  ~CFATFileNode() override;

  int WriteContent(ContentOutput& output, CopyReport& report) override;
  // 1 when the data is likely intact (live, or every cluster it needs is
  // still free), 2 when part of it is in use by something else or unknown.
  virtual int CheckDataClusters();
  // The condition of a deleted entry: CheckDataClusters for files; folders
  // by whether their cluster still opens them; empty files have nothing
  // another file could take.
  int GetCondition(uint64_t id) override;

  CFATController* volume;

 private:
  bool FirstCluster(uint32_t& cluster) const;
};
