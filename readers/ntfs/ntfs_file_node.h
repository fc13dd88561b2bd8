// A file or folder of an NTFS volume, read back from the node store (id =
// file record number; data start sector = where its record lies). Each
// operation reads the record again, follows its attribute list to the
// extension records and copies the unnamed $DATA.
#pragma once

#include <cstdint>
#include <string>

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
  // A deleted entry's condition: 2 when a data cluster is in use again
  // (overwritten), 1 when all are free (or it has none: a folder, resident
  // or no data), 0 when it cannot tell (no cluster bitmap, no record).
  int GetCondition(uint64_t id) override;
  // Reads the node's file record and its extension records; false when it
  // is no longer a readable file record.
  bool LoadFile(NtfsFile& file);

  // The named stream the node stands for (kStream: after the last ':' of
  // its name); empty for the file's unnamed $DATA.
  std::u16string StreamName() const;

  CNTFS* volume;

 private:
  // Whether a data cluster of the layout is marked in use (none is when
  // there is no bitmap: IsUnitUsed then says in use).
  bool AnyClusterUsed(const NtfsDataLayout& data) const;
  int WriteCompressed(const NtfsDataLayout& data, ContentOutput& output, CopyReport& report);
  bool Emit(ContentOutput& output, const uint8_t* bytes, uint64_t count);
};
