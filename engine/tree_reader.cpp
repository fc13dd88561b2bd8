#include "engine/tree_reader.h"

#include <unordered_set>

CFileNode* TreeReader::CollectChildren(uint32_t childBlock, uint64_t& totalBytes, uint64_t& fileCount,
                                       uint64_t& folderCount, bool keepFiles) {
  std::vector<uint64_t> indices;
  ReadChildIndices(childBlock, indices);
  std::unordered_set<uint64_t> foldersMet;
  CFileNode* files = nullptr;
  CFileNode** filesTail = &files;
  CFileNode* folders = nullptr;
  CFileNode** foldersTail = &folders;
  for (uint64_t index : indices) {
    std::unique_ptr<CFileNode> node = GetfileInfo(index);
    if (!node) continue;
    totalBytes += node->size;
    if (node->IsFolder()) {
      if (!foldersMet.insert(node->id).second) continue;
      ++folderCount;
      *foldersTail = node.release();
      foldersTail = &(*foldersTail)->next;
    } else {
      ++fileCount;
      if (!keepFiles) continue;
      *filesTail = node.release();
      filesTail = &(*filesTail)->next;
    }
  }
  *filesTail = folders;
  return files;
}
