// Zediziz reads the disk through the carving library's sector source.
#pragma once

#include "carving/carve_disk.h"

namespace zz {
using carving::CarveDisk;
using carving::DiskDisconnected;
using carving::FinderInput;
using carving::kDisconnectedText;
}  // namespace zz
