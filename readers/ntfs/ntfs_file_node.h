// A file or folder of an NTFS volume, read back from the node store (id =
// file record number; data start sector = where its record lies). Each
// operation reads the record again, follows its attribute list to the
// extension records and copies the unnamed $DATA.
#pragma once

#include <cstdint>

#include "engine/node_store.h"
#include "readers/ntfs/ntfs_controller.h"

class CNTFSFileNode : public CFileNode {
 public:
  explicit CNTFSFileNode(CNTFS* volume = nullptr) : volume(volume) {}
  ~CNTFSFileNode() override;

  // Resident data from the record, run lists with sparse runs as zeros and
  // bytes past the initialised size as zeros, compressed data unit by unit.
  int WriteContent(ContentOutput& output, CopyReport& report) override;
  // 1: live, resident data, or every data cluster still free; 2 otherwise.
  int CheckDataClusters();
  // Reads the node's file record and its extension records; false when it
  // is no longer a readable file record.
  bool LoadFile(NtfsFile& file);

  CNTFS* volume;

 private:
  int WriteCompressed(const NtfsDataLayout& data, ContentOutput& output);
  bool Emit(ContentOutput& output, const uint8_t* bytes, uint64_t count);
};
