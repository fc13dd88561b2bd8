// The folder index of a running scan (engine/folder_index.cpp).
#pragma once

#include <cstdint>

// --- in-memory directory index: AVL tree by id, alive only during a scan ---
struct CDirIndexNode {
  uint64_t id = 0;
  CDirIndexNode* parent = nullptr;
  CDirIndexNode* left = nullptr;
  CDirIndexNode* right = nullptr;
  CDirIndexNode* nextWithSameId = nullptr;  // same folder reached from another parent
  uint64_t parentId = 0;
  uint64_t recordIndex = 0;  // not meaningful for a placeholder
  uint32_t childBlock = 0;
  uint8_t placeholder = 0;   // named as a parent before the folder itself was seen
  int8_t balance = 0;
  uint32_t lastChildBlock = 0;  // last block of the chain, so appends skip the walk (0 = unknown)
};

// Index operations on a root pointer (the store's directoryIndex).
CDirIndexNode* FindDirIndex(CDirIndexNode* root, uint64_t id);
void InsertDirIndex(CDirIndexNode*& root, CDirIndexNode* node);
void ClearDirIndex(CDirIndexNode*& root);
