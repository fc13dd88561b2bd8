// A file carved from a raw volume: its data is one run of consecutive
// sectors from its start sector on.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/node_store.h"

class CRawPartition;

class CRawFileNode : public CFileNode {
 public:
  explicit CRawFileNode(CRawPartition* volume = nullptr) : volume(volume) {}
  ~CRawFileNode() override;

  int WriteContent(ContentOutput& output, CopyReport& report) override;

  struct Extent {
    uint64_t start;  // volume sector
    uint64_t count;  // sectors
  };
  // Builds the extent list when it is empty; always 1.
  virtual int PrepareExtents();
  // Reads whole sectors of the file from byteOffset on (both multiples of
  // the sector size); 1 when at least one sector was read.
  virtual int ReadExtentData(uint8_t* buffer, uint64_t byteOffset, uint32_t byteCount);
  // 1 when the data is likely intact, 2 when it may not be (a raw volume
  // knows no allocation: only a file within one block counts as intact).
  virtual int CheckDataClusters();

  CRawPartition* volume;
  std::vector<Extent> extents;
};
