// A file or folder of an XFS volume, read back from the node store. It
// re-reads its inode (id = inode number) to copy the file's data.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/file_data.h"
#include "engine/node_store.h"
#include "readers/xfs/ondisk/extent.h"

class CXfsController;

class CXfsFileNode : public CFileNode {
 public:
  explicit CXfsFileNode(CXfsController* volume = nullptr) : volume(volume) {}
  ~CXfsFileNode() override;

  // Writes the file's data: holes and unwritten extents as zeros, blocks
  // past the file size not at all.
  int WriteContent(ContentOutput& output, CopyReport& report) override;
  // A deleted file (asked while the Turbo Scan lists it): 2 when a block
  // holding part of its bytes below its size is in use again, 1 when every
  // such block is free, 0 for a folder or a file nothing is known of.
  int GetCondition(uint64_t ino) override;
  virtual int CheckDataClusters();

  // Fills the extent list once (from the fork copy); 1 on success.
  int LoadExtents();
  // Reads one block of the file at a logical byte offset (a multiple of the
  // block size, length = block size); holes read as zeros. 1 when read.
  int ReadFileBlock(uint8_t* buffer, uint64_t offset, uint32_t length);
  // Reads any range of the file's logical bytes (holes as zeros).
  bool ReadFileRange(uint8_t* buffer, uint64_t offset, uint32_t length);

  // The extent that maps logical block k, or null for a hole.
  const XfsExtent* FindExtent(uint64_t block);

  CXfsController* volume;
  std::vector<uint8_t> fork;  // copy of the data fork, or empty
  uint64_t blocksInUse = 0;
  bool checksumBad = false;  // a V5 inode whose checksum does not match (read for saving)
  uint32_t extentCount = 0;
  uint32_t cursorExtent = 0;  // read cursor into `extents`
  uint32_t cursorBlock = 0;
  uint32_t cursorPassed = 0;
  uint16_t inodeType = 0;
  uint8_t forkFormat = 0;
  uint8_t attributeForkOffset = 0;
  std::vector<XfsExtent> extents;  // sorted by start offset
  bool extentsLoaded = false;

 private:
  int WriteDeletedContent(ContentOutput& output, CopyReport& report);
  // A deleted file's map as runs to write (in `runs` when given): a block
  // in use again, or an unwritten one, as zeros. The bytes below the file's
  // size that are in use again.
  uint64_t DeletedRuns(const std::vector<XfsExtent>& map, std::vector<DataRun>* runs) const;
  bool DescendBmapTree(std::vector<std::pair<uint64_t, uint16_t>>& queue);
  bool CollectBmapLeaves(const std::vector<std::pair<uint64_t, uint16_t>>& queue);
  // The extents as runs of the volume's bytes.
  void BuildRuns(std::vector<DataRun>& runs);
  // Logs what the loaded extent list shows damaged (`fits`: records the
  // data fork could hold).
  void CheckExtentList(size_t fits);
  // A V5 link target kept in blocks, without the blocks' headers.
  int WriteRemoteSymlink(const std::vector<DataRun>& runs, ContentOutput& output);
};
