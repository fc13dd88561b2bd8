// The found-data tree: root "." -> "Raw Data" -> category -> extension -> files.
// New children go to the head of their parent's list, so every level lists
// its nodes newest first. Nodes live in the tree's arena and keep plain
// links, so a page can walk them without owning anything.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace zz {

struct FoundNode {
  uint64_t size = 0;  // bytes (files); 0 for folders
  FoundNode* next = nullptr;
  FoundNode* firstChild = nullptr;
  FoundNode* parent = nullptr;
  std::vector<uint64_t> extents;  // start sectors; a found file has exactly one
  std::string name;               // UTF-8
  bool folder = false;
  uint8_t checked = 0;
  uint8_t kind = 0;     // 1 for a found file
  bool exact = false;   // the size was measured exactly by a size finder
  // A fragmented find put back together: disk byte offset and length of
  // each piece in file order (carving/fragments/). Empty: one run from extents[0].
  std::vector<std::pair<uint64_t, uint64_t>> fragments;
};

struct FoundTotals {
  uint64_t files = 0, folders = 0, bytes = 0;
  uint64_t selectedFiles = 0, selectedFolders = 0, selectedBytes = 0;
};

class FoundTree {
 public:
  FoundTree();
  FoundTree(const FoundTree&) = delete;
  FoundTree& operator=(const FoundTree&) = delete;

  FoundNode* Root() { return root_; }
  const FoundNode* Root() const { return root_; }
  FoundNode* RawData() { return rawData_; }

  // Adds a file under Raw Data / category / extension named "<sector>.<ext>".
  // Category and extension come from the catalogue: they are made safe as
  // single path components here, since they become folder and file names.
  FoundNode* AddFile(const std::string& category, const std::string& extension, uint64_t startSector,
                     uint64_t size, bool exact);
  void Clear();

  uint32_t FileCount() const { return fileCount_; }

  // Ticking: the node and everything below it take the state; every
  // ancestor's flag is then set when any of its children is ticked and
  // cleared otherwise.
  static void SetChecked(FoundNode* node, bool on);
  void CheckAll(bool on) { SetChecked(root_, on); }

  FoundTotals Totals() const;

  // "Raw Data/Pictures/jpg/2048.jpg" (the path below the root).
  static std::string PathOf(const FoundNode* node);

 private:
  FoundNode* NewNode(FoundNode* parent, std::string name, bool folder);
  static FoundNode* FindChild(FoundNode* parent, const std::string& name);

  std::deque<FoundNode> arena_;
  FoundNode* root_ = nullptr;
  FoundNode* rawData_ = nullptr;
  uint32_t fileCount_ = 0;
};

// A name that stays one component inside the destination folder: no "/",
// no NUL, not "." or "..", not empty.
std::string SafeComponent(const std::string& name);

}  // namespace zz
