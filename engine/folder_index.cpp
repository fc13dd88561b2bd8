// The folder index of a running scan: an AVL tree of folder ids, each
// pointing at the folder's child-block chain in the store, so that children
// can be filed before their folder is seen.
#include "engine/folder_index.h"

#include <vector>

namespace {

// --- AVL helpers; balance = height(right) - height(left) ---
//
// Every rotation exists in two mirrored forms; `side` names the taller
// child of the node being rotated: 0 left, 1 right.

CDirIndexNode*& Child(CDirIndexNode* node, int side) { return side ? node->right : node->left; }

// The balance a node has when its `side` subtree is the taller one.
int8_t Lean(int side) { return side ? 1 : -1; }

// Moves x's child z on `side` up into x's place below x's parent (which the
// caller links): z's inner subtree goes over to x, x goes under z.
void Lift(CDirIndexNode* x, CDirIndexNode* z, int side) {
  CDirIndexNode* inner = Child(z, 1 - side);
  Child(x, side) = inner;
  if (inner) inner->parent = x;
  Child(z, 1 - side) = x;
  x->parent = z;
}

// Single rotation of x with its child z on `side` (z leans that way or is
// level); z takes x's place.
CDirIndexNode* RotateSingle(CDirIndexNode* x, CDirIndexNode* z, int side) {
  Lift(x, z, side);
  if (z->balance == 0) {
    x->balance = Lean(side);
    z->balance = -Lean(side);
  } else {
    x->balance = 0;
    z->balance = 0;
  }
  return z;
}

// Double rotation of x with its child z on `side` leaning the other way:
// z's inner child y takes x's place.
CDirIndexNode* RotateDouble(CDirIndexNode* x, CDirIndexNode* z, int side) {
  CDirIndexNode* y = Child(z, 1 - side);
  Lift(z, y, 1 - side);
  Lift(x, y, side);
  if (y->balance == 0) {
    x->balance = 0;
    z->balance = 0;
  } else if (y->balance == Lean(side)) {
    x->balance = -Lean(side);
    z->balance = 0;
  } else {
    x->balance = 0;
    z->balance = Lean(side);
  }
  y->balance = 0;
  return y;
}

}  // namespace

CDirIndexNode* FindDirIndex(CDirIndexNode* node, uint64_t id) {
  while (node && node->id != id) node = id < node->id ? node->left : node->right;
  return node;
}

void InsertDirIndex(CDirIndexNode*& root, CDirIndexNode* n) {
  n->left = n->right = n->parent = nullptr;
  n->balance = 0;
  if (!root) {
    root = n;
    return;
  }
  CDirIndexNode* at = root;
  for (;;) {
    CDirIndexNode*& link = n->id < at->id ? at->left : at->right;
    if (!link) {
      link = n;
      n->parent = at;
      break;
    }
    at = link;
  }
  CDirIndexNode* z = n;
  for (CDirIndexNode* x = z->parent; x; x = z->parent) {
    const int side = z == x->right ? 1 : 0;
    if (x->balance == Lean(side)) {
      CDirIndexNode* g = x->parent;
      const bool wasLeft = g && g->left == x;
      CDirIndexNode* rotated = z->balance == -Lean(side) ? RotateDouble(x, z, side) : RotateSingle(x, z, side);
      rotated->parent = g;
      if (!g)
        root = rotated;
      else if (wasLeft)
        g->left = rotated;
      else
        g->right = rotated;
      return;
    }
    if (x->balance == -Lean(side)) {
      x->balance = 0;
      return;
    }
    x->balance = Lean(side);
    z = x;
  }
}

void ClearDirIndex(CDirIndexNode*& root) {
  std::vector<CDirIndexNode*> pending;
  if (root) pending.push_back(root);
  while (!pending.empty()) {
    CDirIndexNode* node = pending.back();
    pending.pop_back();
    if (node->left) pending.push_back(node->left);
    if (node->right) pending.push_back(node->right);
    for (CDirIndexNode* chained = node->nextWithSameId; chained;) {
      CDirIndexNode* following = chained->nextWithSameId;
      delete chained;
      chained = following;
    }
    delete node;
  }
  root = nullptr;
}
