// What a node store lists: the files' bytes (folders add none), the files
// and the folders.
#pragma once

#include <cstdint>

struct StoreTotals {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t folders = 0;
};
