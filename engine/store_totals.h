// What a node store lists: the files' bytes (folders add none), the files
// and the folders; and the folder loops it broke at the end of a scan.
#pragma once

#include <cstdint>

struct StoreTotals {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t folders = 0;
};

// Folders filed below their own subfolders (A in B, B in A), each moved to
// "Lost Folders" by CNodeStore::LinkOrphanFolders: how many, and the first's id.
struct FolderLoops {
  uint64_t count = 0;
  uint64_t firstId = 0;
};
