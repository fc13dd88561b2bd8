// A file or folder of an ext volume, read back from the node store (id =
// inode number). It re-reads its inode to copy the file's data.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/file_data.h"
#include "engine/node_store.h"
#include "readers/ext/ondisk/block_map.h"
#include "readers/ext/ondisk/inode.h"

class CExtController;

class CExtFileNode : public CFileNode {
 public:
  explicit CExtFileNode(CExtController* volume = nullptr) : volume(volume) {}
  ~CExtFileNode() override;

  // Writes the file's data: holes and unwritten extents as zeros, blocks
  // past the file size not at all.
  int WriteContent(ContentOutput& output, CopyReport& report) override;
  // Re-reads the inode (id); 1 when it could be read.
  virtual int ReloadInode();
  // Fills `mappings` once from the inode: block map, extent tree or inline
  // data. 1 when the file's data could be located (an empty file too).
  virtual int BuildMappings();
  // 1: the file's data is intact as far as the bitmaps tell (live files,
  // deleted ones whose data blocks are all still free, empty ones); 2 when a
  // data block is in use again (by another file: a deleted file's own
  // blocks were freed with it) or its map no longer covers its size; 0 for
  // a folder, and for a deleted file whose size nobody vouches for (the
  // kernel cleared its inode and no journal copy gave it). Its map is read
  // without lines: a deleted file's map may be anything. A file listed
  // from a journal copy is checked through that copy's map.
  virtual int CheckDataClusters();
  // The condition the engine asks of a deleted entry: the data check.
  int GetCondition(uint64_t id) override;

  // Takes an inode's bytes.
  void SetInode(std::span<const uint8_t> bytes);
  // Data kept inside the inode: inline files and directories (from i_block
  // and the "system.data" attribute) and short symbolic links.
  virtual bool HasInlineData() const;
  virtual std::vector<uint8_t> InlineData() const;
  // Reads logical address unit k (a block on ext, a fragment on UFS); holes and unwritten blocks read as zeros. False
  // when it is not mapped to a readable block (holes excepted).
  bool ReadFileBlock(uint8_t* buffer, uint64_t block);
  // The mappings as runs of volume bytes, in file order.
  void BuildRuns(std::vector<DataRun>& runs) const;

  CExtController* volume;
  std::vector<uint8_t> inodeBytes;
  ExtInode inode;
  std::vector<ExtMapping> mappings;  // sorted by logical block, not overlapping
  bool mapped = false;
  // Read from a journal copy of the inode (a deleted file): its map blocks
  // are taken as they were at that transaction.
  bool historic = false;
  uint32_t historySequence = 0;
  // Set while the data check reads the map: damage to a deleted file's map
  // is no damage to the volume, and logs no line.
  bool quiet = false;
  // Set when BuildMappings logged the damage it met in a map it still
  // returned: the walk of a folder says no more of the blocks it lost.
  bool mapDamageSaid = false;

 private:
  bool AddExtentTree();
  bool AddBlockMap();
  bool AddIndirect(uint64_t block, int level, uint64_t firstLogical, uint64_t limit, uint32_t& reads);

 protected:
  // Sorts the mappings by logical unit and drops overlaps.
  void Normalise();
};
