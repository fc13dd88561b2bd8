/*
 * Supplies the default child walk for trees that don't override it: read the child indices, then
 * fetch each entry through GetfileInfo.
 */
#include "engine/tree_reader.h"

CFileNode* TreeReader::CollectChildren(uint32_t childBlock, uint64_t& totalBytes, uint64_t& fileCount,
                                       uint64_t& folderCount, bool keepFiles) {
  std::vector<uint64_t> indices;
  ReadChildIndices(childBlock, indices);
  return CollectChildNodes(
      indices, [this](uint64_t index) { return GetfileInfo(index); }, totalBytes, fileCount, folderCount, keepFiles);
}
