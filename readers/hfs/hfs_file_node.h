// A file or folder of an HFS+ volume, read back from the node store (id =
// catalog node id). Its data start sector is the catalog leaf node its
// record was read from (live, stale or in the journal); the node re-finds
// the record there to learn the data fork's extents.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/node_store.h"
#include "readers/hfs/ondisk/btree.h"

class CHFSController;

class CHFSFileNode : public CFileNode {
 public:
  explicit CHFSFileNode(CHFSController* volume = nullptr) : volume(volume) {}
  ~CHFSFileNode() override;

  int WriteContent(ContentOutput& output, CopyReport& report) override;
  // 1 when the data is likely intact (live, or every block still free), 2
  // when some of it is in use by something else, 0 when the record is gone.
  virtual int CheckDataClusters();
  // Re-finds the record and fills `runs` with the data fork's extents
  // (completed from the extents-overflow tree). 1 when found.
  int LoadForkExtents();

  CHFSController* volume;
  std::vector<zr::HfsExtent> runs;
  uint64_t forkSize = 0;
  bool loaded = false;
};
