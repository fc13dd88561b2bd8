// A folder tree held in memory for the find and properties walks. A folder's
// child block is its own record index, so folders may share children (the
// same folder listed under two parents) the way the node store lets them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/tree_reader.h"

namespace zr::test {

class MemoryTree : public TreeReader {
 public:
  struct Entry {
    std::string name;
    uint64_t size = 0;
    uint64_t id = 0;
    uint16_t flags = 0;
    uint32_t creationTime = 0;
    uint32_t modificationTime = 0;
    uint32_t childBlock = 0;
    std::vector<uint64_t> children;
  };

  // Record 0 is the top ("#"), a folder listing what is added under it.
  MemoryTree() { entries[0] = Entry{"#", 0, 0, NodeFlags::kFolder | NodeFlags::kLive, 0, 0, 0, {}}; }

  uint64_t AddFile(uint64_t parent, const std::string& name, uint64_t size = 0, uint32_t ctime = 0,
                   uint32_t mtime = 0) {
    return Add(parent, Entry{name, size, nextId++, NodeFlags::kLive, ctime, mtime, 0, {}});
  }
  uint64_t AddFolder(uint64_t parent, const std::string& name, uint64_t size = 0) {
    const uint64_t index = nextIndex;
    return Add(parent, Entry{name, size, nextId++, NodeFlags::kFolder | NodeFlags::kLive, 0, 0,
                             static_cast<uint32_t>(index), {}});
  }
  void Link(uint64_t parent, uint64_t child) { entries[parent].children.push_back(child); }

  std::unique_ptr<CFileNode> GetfileInfo(uint64_t index) override {
    auto it = entries.find(index);
    if (it == entries.end() || unreadable.count(index)) return nullptr;
    auto node = std::make_unique<CFileNode>();
    const Entry& e = it->second;
    node->name.assign(e.name.begin(), e.name.end());
    node->nameLength = static_cast<uint16_t>(e.name.size());
    node->size = e.size;
    node->id = e.id;
    node->flags = e.flags;
    node->creationTime = e.creationTime;
    node->modificationTime = e.modificationTime;
    node->times = {{static_cast<int32_t>(e.creationTime), 0}, {static_cast<int32_t>(e.modificationTime), 0}};
    node->firstChildBlock = e.childBlock;
    node->recordIndex = static_cast<uint32_t>(index);
    return node;
  }
  void ReadChildIndices(uint32_t childBlock, std::vector<uint64_t>& indices) override {
    auto it = entries.find(childBlock);
    if (it != entries.end()) indices.insert(indices.end(), it->second.children.begin(), it->second.children.end());
  }
  bool HasChildren(uint64_t index) override {
    auto it = entries.find(index);
    return it != entries.end() && !it->second.children.empty();
  }

  std::map<uint64_t, Entry> entries;
  std::map<uint64_t, bool> unreadable;
  uint64_t nextIndex = 3;
  uint64_t nextId = 100;

 private:
  uint64_t Add(uint64_t parent, Entry entry) {
    const uint64_t index = nextIndex++;
    entries[index] = std::move(entry);
    entries[parent].children.push_back(index);
    return index;
  }
};

}  // namespace zr::test
