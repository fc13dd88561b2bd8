// The signatures of one (offset, length) group, kept in a B-tree of order 5
// (at most 4 items and 5 children per node) ordered by signature value.
// Nodes live in one vector and refer to each other by index; kNoNode marks
// an absent child.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "readers/raw/sig.h"

class CItemType {
 public:
  CItemType(uint64_t value, WantedType* wanted) : value(value), wanted(wanted) {}
  virtual ~CItemType() = default;
  uint64_t value;
  WantedType* wanted;
};

class CBinaryTree {
 public:
  static constexpr uint32_t kNoNode = UINT32_MAX;
  static constexpr uint32_t kMaxItems = 4;

  // Takes the item; an item whose value is already held is dropped (the
  // first one inserted wins). True when inserted.
  bool Insert(std::unique_ptr<CItemType> item);
  CItemType* Find(uint64_t value) const;

  uint64_t NodeCount() const { return nodes_.size(); }
  uint64_t InsertCount() const { return inserted_; }
  // Depth of the tree (all leaves lie at the same depth); for tests.
  uint32_t Depth() const;

 private:
  struct CNodeType {
    uint32_t keyCount = 0;
    CItemType* items[kMaxItems] = {};
    uint32_t children[kMaxItems + 1] = {kNoNode, kNoNode, kNoNode, kNoNode, kNoNode};
  };
  // Inserts below `node`; when the node splits, `up` and `right` carry the
  // middle item and the new right node to the caller.
  enum class Outcome { Done, Duplicate, Split };
  Outcome InsertBelow(uint32_t node, CItemType* item, CItemType*& up, uint32_t& right);
  uint32_t NewNode();

  uint32_t root_ = kNoNode;
  uint64_t inserted_ = 0;
  std::vector<CNodeType> nodes_;
  std::vector<std::unique_ptr<CItemType>> owned_;
};
