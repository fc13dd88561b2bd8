/*
 * Stores signature values in a B-tree and finds them again by exact value. Insert descends to a
 * leaf through InsertBelow; a full node splits and passes its middle item up, and a split that
 * reaches the top gives the tree a new root. Nodes only point to items, while owned_ keeps the
 * accepted ones alive as long as the tree.
 */
#include "readers/raw/signature_tree.h"

// Growing the vector can move all nodes, so callers keep indexes across this call, not references.
uint32_t CBinaryTree::NewNode() {
  nodes_.emplace_back();
  return static_cast<uint32_t>(nodes_.size() - 1);
}

CBinaryTree::Outcome CBinaryTree::InsertBelow(uint32_t node, CItemType* item, CItemType*& up, uint32_t& right) {
  // Position: the number of items whose value is below the new one.
  uint32_t position = 0;
  {
    const CNodeType& n = nodes_[node];
    while (position < n.keyCount && n.items[position]->value < item->value) ++position;
    // Duplicates are detected on the way down, before any node has changed.
    if (position < n.keyCount && n.items[position]->value == item->value) return Outcome::Duplicate;
  }
  CItemType* carried = item;
  uint32_t carriedRight = kNoNode;
  // The child at `position` covers the values between the items on either side of it.
  const uint32_t child = nodes_[node].children[position];
  if (child != kNoNode) {
    // After a split below, the item to place here is the child's middle item, with the new node to
    // its right.
    const Outcome below = InsertBelow(child, item, carried, carriedRight);
    if (below != Outcome::Split) return below;
  }
  CNodeType& n = nodes_[node];
  if (n.keyCount < kMaxItems) {
    // Shifts from the right end so that no entry is overwritten before it has been moved.
    for (uint32_t i = n.keyCount; i > position; --i) {
      n.items[i] = n.items[i - 1];
      n.children[i + 1] = n.children[i];
    }
    n.items[position] = carried;
    n.children[position + 1] = carriedRight;
    ++n.keyCount;
    return Outcome::Done;
  }
  // Full: five items in order, two stay, the middle goes up, two go right.
  CItemType* items[kMaxItems + 1];
  uint32_t children[kMaxItems + 2];
  children[0] = n.children[0];
  // Merges the new item into sorted order. With 10 20 30 40 and a new 25 at position 2, the left
  // node keeps 10 20, 25 goes up and the right node gets 30 40.
  for (uint32_t i = 0, k = 0; i <= kMaxItems; ++i) {
    if (i == position) {
      items[i] = carried;
      children[i + 1] = carriedRight;
    } else {
      items[i] = n.items[k];
      children[i + 1] = n.children[k + 1];
      ++k;
    }
  }
  const uint32_t fresh = NewNode();  // may move nodes_: no reference to n below
  CNodeType& left = nodes_[node];
  CNodeType& newRight = nodes_[fresh];
  left.keyCount = 2;
  left.items[0] = items[0];
  left.items[1] = items[1];
  left.items[2] = left.items[3] = nullptr;
  left.children[0] = children[0];
  left.children[1] = children[1];
  left.children[2] = children[2];
  left.children[3] = left.children[4] = kNoNode;
  newRight.keyCount = 2;
  newRight.items[0] = items[3];
  newRight.items[1] = items[4];
  newRight.children[0] = children[3];
  newRight.children[1] = children[4];
  newRight.children[2] = children[5];
  up = items[2];
  right = fresh;
  return Outcome::Split;
}

bool CBinaryTree::Insert(std::unique_ptr<CItemType> item) {
  // Counts calls, including those with a null or duplicate item.
  ++inserted_;
  if (!item) return false;
  if (root_ == kNoNode) {
    root_ = NewNode();
    nodes_[root_].keyCount = 1;
    nodes_[root_].items[0] = item.get();
    owned_.push_back(std::move(item));
    return true;
  }
  CItemType* up = nullptr;
  uint32_t right = kNoNode;
  const Outcome outcome = InsertBelow(root_, item.get(), up, right);
  if (outcome == Outcome::Duplicate) return false;
  if (outcome == Outcome::Split) {
    // Only here does the tree grow in depth, which keeps all leaves level.
    const uint32_t newRoot = NewNode();
    CNodeType& r = nodes_[newRoot];
    r.keyCount = 1;
    r.items[0] = up;
    r.children[0] = root_;
    r.children[1] = right;
    root_ = newRoot;
  }
  // Ownership is taken only after success; a duplicate is destroyed when Insert returns.
  owned_.push_back(std::move(item));
  return true;
}

CItemType* CBinaryTree::Find(uint64_t value) const {
  uint32_t node = root_;
  // The depth of a B-tree of 2^32 nodes is far below this; a bound keeps
  // a damaged tree from looping.
  for (int depth = 0; node != kNoNode && node < nodes_.size() && depth < 64; ++depth) {
    const CNodeType& n = nodes_[node];
    if (n.keyCount == 0) return nullptr;
    // Handling values below the first item here guarantees that the backward search further down
    // stops at item 0 at the latest.
    if (value < n.items[0]->value) {
      node = n.children[0];
      continue;
    }
    uint32_t i = n.keyCount - 1;
    while (n.items[i]->value > value) --i;
    if (n.items[i]->value == value) return n.items[i];
    node = n.children[i + 1];
  }
  return nullptr;
}

uint32_t CBinaryTree::Depth() const {
  uint32_t depth = 0;
  // Following the leftmost children is enough, as all leaves are equally deep.
  for (uint32_t node = root_; node != kNoNode && depth < 64; node = nodes_[node].children[0]) ++depth;
  return depth;
}
