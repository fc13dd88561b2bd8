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
  // 1 when the data is likely intact (live, empty, or every block still
  // free in the allocation file), 2 when some of it is in use by something
  // else or no extent maps it, 0 when it cannot be told (the record is
  // gone, or the allocation file was not read).
  virtual int CheckDataClusters();
  // What the listing says of a deleted file: its data check.
  int GetCondition(uint64_t) override { return CheckDataClusters(); }
  // Re-finds the record and fills `runs` with the data fork's extents
  // (completed from the extents-overflow tree). 1 when found. A node that
  // has no name yet (filled from its record while the scan classifies it)
  // finds its record by id; `quiet` keeps a fork the overflow tree no
  // longer completes out of the log.
  int LoadForkExtents(bool quiet = false);

  CHFSController* volume;
  std::vector<zr::HfsExtent> runs;
  uint64_t forkSize = 0;
  bool loaded = false;
};
