// The volume list as the commands print it (a table, or JSON).
#pragma once

#include "cli/json_records.h"
#include "engine/disk_controller.h"

namespace cli {

// Prints the table, or one "volume" record per volume; returns how many.
int PrintVolumes(const CDiskController& disk, bool json, const RecordContext& context);

}  // namespace cli
