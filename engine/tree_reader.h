// Read-only access to a scanned folder tree for the browsing features (find,
// properties). The node store is the real source; tests hand in a tree built
// in memory, so the walks can be checked without a scanned volume.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/node_store.h"

class TreeReader {
 public:
  virtual ~TreeReader() = default;
  // The entry at a record index, or none when it cannot be read.
  virtual std::unique_ptr<CFileNode> GetfileInfo(uint64_t index) = 0;
  // Appends the record indices of a folder's children, in listing order.
  virtual void ReadChildIndices(uint32_t childBlock, std::vector<uint64_t>& indices) = 0;
  virtual bool HasChildren(uint64_t index) = 0;
  // The children of a folder: file sizes added to totalBytes, files and
  // (distinct) folders counted. Returns the folder children as a chain the
  // caller frees with DeleteNodeChain; files are linked in front of them only
  // with keepFiles. The default reads the entries one by one.
  virtual CFileNode* CollectChildren(uint32_t childBlock, uint64_t& totalBytes, uint64_t& fileCount,
                                     uint64_t& folderCount, bool keepFiles);
};

// The node store of the current volume seen through TreeReader.
class NodeStoreTree final : public TreeReader {
 public:
  explicit NodeStoreTree(CNodeStore& store) : store_(store) {}
  std::unique_ptr<CFileNode> GetfileInfo(uint64_t index) override { return store_.GetfileInfo(index); }
  void ReadChildIndices(uint32_t childBlock, std::vector<uint64_t>& indices) override {
    store_.ReadChildIndices(childBlock, indices);
  }
  bool HasChildren(uint64_t index) override { return store_.HasChildren(index); }
  CFileNode* CollectChildren(uint32_t childBlock, uint64_t& totalBytes, uint64_t& fileCount,
                             uint64_t& folderCount, bool keepFiles) override {
    return store_.CollectChildren(childBlock, totalBytes, fileCount, folderCount, keepFiles);
  }

 private:
  CNodeStore& store_;
};
