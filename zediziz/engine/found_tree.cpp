/*
 * Builds and queries a tree of found files whose nodes sit in one arena and point at each other.
 * AddFile finds or creates the category and type folders and hangs the file below them, with
 * NewNode linking every node. SetChecked keeps a folder's flag in step with its children, so a
 * walk can skip an unticked folder whole. Clear rebuilds the two fixed folders and invalidates
 * every earlier node pointer.
 */
#include "zediziz/engine/found_tree.h"

#include <functional>

namespace zz {

std::string SafeComponent(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out += (c == '/' || c == '\0' || c == '\\') ? '_' : c;
  // An empty name becomes "_", "." becomes "_." and ".." becomes "_..", so none of them can name
  // the current or parent folder.
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

FoundTree::FoundTree() { Clear(); }

void FoundTree::Clear() {
  arena_.clear();
  fileCount_ = 0;
  root_ = NewNode(nullptr, ".", true);
  rawData_ = NewNode(root_, "Raw Data", true);
}

FoundNode* FoundTree::NewNode(FoundNode* parent, std::string name, bool folder) {
  // A deque does not move its elements when it grows at the end, so the raw pointers between nodes
  // stay valid until Clear.
  FoundNode& node = arena_.emplace_back();
  node.name = std::move(name);
  node.folder = folder;
  node.parent = parent;
  if (parent) {
    node.next = parent->firstChild;
    parent->firstChild = &node;
  }
  return &node;
}

FoundNode* FoundTree::FindChild(FoundNode* parent, const std::string& name) {
  for (FoundNode* child = parent->firstChild; child; child = child->next)
    if (child->folder && child->name == name) return child;
  return nullptr;
}

FoundNode* FoundTree::AddFile(const std::string& category, const std::string& extension, uint64_t startSector,
                              uint64_t size, bool exact) {
  const std::string categoryName = SafeComponent(category);
  const std::string extensionName = SafeComponent(extension);
  FoundNode* categoryNode = FindChild(rawData_, categoryName);
  if (!categoryNode) categoryNode = NewNode(rawData_, categoryName, true);
  FoundNode* typeNode = FindChild(categoryNode, extensionName);
  if (!typeNode) typeNode = NewNode(categoryNode, extensionName, true);
  FoundNode* file = NewNode(typeNode, std::to_string(startSector) + "." + extensionName, false);
  file->kind = 1;
  file->size = size;
  file->exact = exact;
  file->extents.push_back(startSector);
  ++fileCount_;
  return file;
}

void FoundTree::SetChecked(FoundNode* node, bool on) {
  // Down: iterative, so a deep tree cannot exhaust the stack.
  std::vector<FoundNode*> stack{node};
  while (!stack.empty()) {
    FoundNode* n = stack.back();
    stack.pop_back();
    n->checked = on;
    for (FoundNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
  }
  // Up: nearest parent first, since each ancestor reads its children's flags and those must
  // already be final.
  for (FoundNode* p = node->parent; p; p = p->parent) {
    bool any = false;
    for (FoundNode* c = p->firstChild; c && !any; c = c->next) any = c->checked;
    p->checked = any;
  }
}

FoundTotals FoundTree::Totals() const {
  FoundTotals t;
  t.files = fileCount_;
  std::vector<const FoundNode*> stack{root_};
  while (!stack.empty()) {
    const FoundNode* n = stack.back();
    stack.pop_back();
    if (n->folder) {
      ++t.folders;
      if (n->checked && n->firstChild) ++t.selectedFolders;
    } else {
      t.bytes += n->size;
      if (n->checked) {
        ++t.selectedFiles;
        t.selectedBytes += n->size;
      }
    }
    for (const FoundNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
  }
  return t;
}

std::string FoundTree::PathOf(const FoundNode* node) {
  std::string path;
  // The loop stops at the node without a parent, so the root's "." is left out and the root itself
  // gives an empty path.
  for (const FoundNode* n = node; n && n->parent; n = n->parent) path = path.empty() ? n->name : n->name + "/" + path;
  return path;
}

}  // namespace zz
