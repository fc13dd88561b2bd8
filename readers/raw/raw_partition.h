// The raw volume: carves files by signature instead of reading metadata.
#pragma once

#include "engine/partition.h"

class CRawPartition : public CPartition {
 public:
  CRawPartition() : CPartition(volume_kind::kRaw) {}
};
