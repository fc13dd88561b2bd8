// The volume list as the commands print it (a table, or JSON).
#pragma once

#include "engine/disk_controller.h"

namespace cli {

void PrintVolumes(const CDiskController& disk, bool json);

}  // namespace cli
