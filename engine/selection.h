// Picking entries of a scanned tree, for every front end alike: an entry by
// the path `list` prints, and the marked list the save walk reads, built
// from the entries a user marked.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/node_store.h"
#include "engine/save_worker.h"

// The record indices from a child of the top record ("#") down to the entry
// `path` names, as `list` prints it: "Root/a/b" or "Lost Folders/#12/f"; a
// path that names nothing from the top is tried below "Root" ("a/b").
// Names are compared in the bytes `list` prints (NameForLinux in `form`).
// A name may hold '/' itself: every way of cutting the path at its slashes
// is tried, in listing order. A part "#<id>" also reaches the entry of that
// id in its folder, the name the saver gives an entry whose own name cannot
// be a file name (empty, ".", ".."). Empty when nothing matches.
// A folder and a file may hold the same name in one folder (a deleted file
// and a live folder): the first in listing order, the folder, is taken,
// unless `preferFile` asks for the file the path names (`cat`).
std::vector<uint64_t> FindEntryPath(CNodeStore& store, std::string_view path, NameForm form, bool preferFile = false);

// The marked entries as the save walk reads them (MarkedList in
// engine/save_worker.h). Entries are marked one by one with the chain of
// record indices that leads to them; the folders on the way become partly
// marked folders, an entry marked whole takes everything below it.
//
// The walk saves nothing but the first item when that is a whole folder;
// List() lists such a folder child by child when more follows, so nothing
// marked is lost. A single whole folder stays as it is: its entries land
// straight in "#".
class MarkedSelection {
 public:
  explicit MarkedSelection(uint64_t topIndex = node_store::kTopIndex);

  // Marks the entry at the end of `chain` whole: a file, or a folder with
  // its whole subtree. The chain starts with a child of the top record; an
  // empty chain marks the top record itself (everything). Entries inside a
  // folder marked whole are already marked; a folder marked whole after
  // entries inside it forgets them.
  void Mark(std::span<const uint64_t> chain, bool folder);
  bool Empty() const { return marks_[0].firstChild == kNone && !marks_[0].whole; }

  // The marked list; `store` is read for the children of a first whole
  // folder that is followed by more.
  MarkedList List(CNodeStore& store) const;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  struct Node {
    uint64_t index = 0;
    uint32_t firstChild = kNone;
    uint32_t lastChild = kNone;
    uint32_t nextSibling = kNone;
    bool folder = false;
    bool whole = false;
  };
  uint32_t ChildOf(uint32_t parent, uint64_t index);

  std::vector<Node> marks_;  // [0]: the top record
  // (parent mark, record index) -> mark, so a chain finds its marks in one
  // look-up per level however many entries a folder holds.
  struct Key {
    uint32_t parent;
    uint64_t index;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const { return std::hash<uint64_t>()(key.index * 0x9E3779B97F4A7C15ull ^ key.parent); }
  };
  std::unordered_map<Key, uint32_t, KeyHash> lookup_;
};
