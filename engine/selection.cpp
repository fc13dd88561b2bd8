#include "engine/selection.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>

namespace {

struct Candidate {
  uint64_t index;
  size_t end;  // where the part it matched ends in the path
  bool folder;
  uint32_t childBlock;
};

// The entries of a folder that the path, from `at`, can start with: by
// name (which may hold '/'), then by "#<id>".
void Candidates(CNodeStore& store, uint32_t childBlock, std::string_view path, size_t at, NameForm form,
                std::vector<Candidate>& out) {
  out.clear();
  std::vector<uint64_t> children;
  store.ReadChildIndices(childBlock, children);
  const size_t slash = path.find('/', at);
  const std::string_view part = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
  uint64_t id = 0;
  bool byId = part.size() > 1 && part[0] == '#';
  if (byId) {
    const auto [end, error] = std::from_chars(part.data() + 1, part.data() + part.size(), id);
    byId = error == std::errc() && end == part.data() + part.size();
  }
  NodeRecord record;
  std::u16string name16;
  std::string name;
  std::vector<Candidate> ids;
  for (uint64_t index : children) {
    if (!store.ReadRecord(index, record) || !store.ReadName(record, name16)) continue;
    const bool folder = (record.flags & NodeFlags::kFolder) != 0;
    name.clear();
    AppendNameForLinux(name, name16, form);
    const size_t end = at + name.size();
    if (!name.empty() && path.substr(at).starts_with(name) && (end == path.size() || path[end] == '/'))
      out.push_back({index, end, folder, record.childBlock});
    else if (byId && record.id == id)
      ids.push_back({index, at + part.size(), folder, record.childBlock});
  }
  out.insert(out.end(), ids.begin(), ids.end());
}

size_t SkipSlashes(std::string_view path, size_t at) {
  while (at < path.size() && path[at] == '/') ++at;
  return at;
}

// Depth-first over the ways to cut the path; each (folder, position) is
// tried once, so the work stays bounded by the folders met times the
// slashes in the path.
std::vector<uint64_t> FindBelow(CNodeStore& store, uint32_t childBlock, std::string_view path, NameForm form,
                                bool preferFile) {
  struct Step {
    std::vector<Candidate> candidates;
    size_t next = 0;
  };
  std::vector<Step> steps;
  std::vector<uint64_t> chain;
  std::unordered_set<uint64_t> tried;  // childBlock << 16 | position
  std::vector<uint64_t> folderFound;   // a folder the whole path names, while a file is looked for
  const size_t start = SkipSlashes(path, 0);
  if (start == path.size()) return {};
  steps.emplace_back();
  Candidates(store, childBlock, path, start, form, steps.back().candidates);
  while (!steps.empty()) {
    Step& step = steps.back();
    if (step.next == step.candidates.size()) {
      steps.pop_back();
      if (!chain.empty()) chain.pop_back();
      continue;
    }
    const Candidate c = step.candidates[step.next++];
    const size_t after = SkipSlashes(path, c.end);
    if (after == path.size()) {
      chain.push_back(c.index);
      if (!preferFile || !c.folder) return chain;
      if (folderFound.empty()) folderFound = chain;
      chain.pop_back();
      continue;
    }
    if (!c.folder || path.size() >= (size_t(1) << 16) ||
        !tried.insert(uint64_t(c.childBlock) << 16 | after).second)
      continue;
    chain.push_back(c.index);
    steps.emplace_back();
    Candidates(store, c.childBlock, path, after, form, steps.back().candidates);
  }
  return folderFound;
}

}  // namespace

std::vector<uint64_t> FindEntryPath(CNodeStore& store, std::string_view path, NameForm form, bool preferFile) {
  std::vector<uint64_t> chain = FindBelow(store, 0, path, form, preferFile);
  if (!chain.empty()) return chain;
  NodeRecord root;
  if (!store.ReadRecord(node_store::kRootIndex, root)) return {};
  chain = FindBelow(store, root.childBlock, path, form, preferFile);
  if (!chain.empty()) chain.insert(chain.begin(), node_store::kRootIndex);
  return chain;
}

MarkedSelection::MarkedSelection(uint64_t topIndex) { marks_.push_back({topIndex, kNone, kNone, kNone, true, false}); }

uint32_t MarkedSelection::ChildOf(uint32_t parent, uint64_t index) {
  const auto [it, added] = lookup_.try_emplace(Key{parent, index}, static_cast<uint32_t>(marks_.size()));
  if (!added) return it->second;
  Node node;
  node.index = index;
  marks_.push_back(node);
  const uint32_t made = it->second;
  Node& up = marks_[parent];
  if (up.lastChild == kNone)
    up.firstChild = made;
  else
    marks_[up.lastChild].nextSibling = made;
  up.lastChild = made;
  return made;
}

void MarkedSelection::Mark(std::span<const uint64_t> chain, bool folder) {
  uint32_t at = 0;
  for (uint64_t index : chain) {
    if (marks_[at].whole) return;  // inside a folder marked whole already
    marks_[at].folder = true;      // it holds what is marked below it
    at = ChildOf(at, index);
  }
  Node& node = marks_[at];
  if (node.whole) return;
  node.whole = true;
  if (chain.empty()) node.folder = true;
  else node.folder = folder;
  // What was marked inside it is in it now.
  node.firstChild = node.lastChild = kNone;
}

MarkedList MarkedSelection::List(CNodeStore& store) const {
  if (marks_[0].whole) return {marks_[0].index, WholeFolder};
  MarkedList out;
  // Iteratively, so that a deep chain does not deepen the stack: kNone on
  // the stack closes the partly marked folder opened before it.
  std::vector<uint32_t> pending;
  auto pushChildren = [&](uint32_t parent) {
    const size_t from = pending.size();
    for (uint32_t child = marks_[parent].firstChild; child != kNone; child = marks_[child].nextSibling)
      pending.push_back(child);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(from), pending.end());
  };
  pushChildren(0);
  while (!pending.empty()) {
    const uint32_t at = pending.back();
    pending.pop_back();
    if (at == kNone) {
      out.push_back(EndOfFolder);
      continue;
    }
    const Node& node = marks_[at];
    out.push_back(node.index);
    if (node.whole) {
      if (node.folder) out.push_back(WholeFolder);
      continue;
    }
    pending.push_back(kNone);
    pushChildren(at);
  }
  // The walk would save the first whole folder alone: when more follows,
  // it is listed as a partly marked folder holding all its children.
  if (out.size() > 2 && out[1] == WholeFolder) {
    NodeRecord first;
    if (store.ReadRecord(out[0], first)) {
      std::vector<uint64_t> children;
      store.ReadChildIndices(first.childBlock, children);
      MarkedList expanded{out[0]};
      std::unordered_set<uint64_t> seen;
      for (uint64_t child : children) {
        NodeRecord entry;
        if (!seen.insert(child).second || !store.ReadRecord(child, entry)) continue;
        expanded.push_back(child);
        if (entry.flags & NodeFlags::kFolder) expanded.push_back(WholeFolder);
      }
      expanded.push_back(EndOfFolder);
      expanded.insert(expanded.end(), out.begin() + 2, out.end());
      out = std::move(expanded);
    }
  }
  return out;
}
