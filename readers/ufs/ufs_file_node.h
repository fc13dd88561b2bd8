// A file or folder of a UFS volume. Its mappings count fragments: a file's
// blocks are `frag` fragments each, except that the last block of a small
// file may be a run of fewer fragments.
// The condition of a deleted file is the ext node's (GetCondition, one
// home): its fragments are looked up in the cylinder groups' free maps
// (CUfsController::IsBlockUsed), and one in use is overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "readers/ext/ext_file_node.h"

class CUfsController;

class CUfsFileNode : public CExtFileNode {
 public:
  explicit CUfsFileNode(CUfsController* volume);

  int BuildMappings() override;
  // Short symbolic links keep their target where the block pointers would be.
  bool HasInlineData() const override;
  std::vector<uint8_t> InlineData() const override;

 private:
  // Maps `blocks` file blocks from logical block `first` through an
  // indirect block of `level` (1 single, 2 double, 3 triple).
  bool AddIndirect(uint64_t fragment, int level, uint64_t first, uint64_t blocks, uint32_t& reads);
  void AddBlock(uint64_t logicalBlock, uint64_t fragment);

  CUfsController* ufs_;
  uint64_t fileBlocks_ = 0;
  // The first damage met in the map (what, where, the value), said once.
  std::string problem_;
  // A folder's size was cut to the bytes its inode holds (and said).
  bool sizeCut_ = false;
  std::unordered_set<uint64_t> indirectSeen_;
};
