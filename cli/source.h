// Opening a source and building its volume list, shared by the commands.
#pragma once

#include <string>

#include "engine/disk_controller.h"

namespace cli {

// Exit status for unreadable or missing input.
inline constexpr int kExitBadInput = 2;
// Exit status of an operation stopped before its end (interrupted).
inline constexpr int kExitAborted = 130;

// Opens the source read-only. On failure prints one line to stderr and
// returns false.
bool OpenSourceOrReport(CDiskController& disk, const std::string& path);

// Reads the partition table; when it lists nothing, probes sector 0 as one
// volume filling the whole source (a partition or bare file-system image).
// Returns true when that fallback was used.
bool BuildVolumeList(CDiskController& disk);

}  // namespace cli
