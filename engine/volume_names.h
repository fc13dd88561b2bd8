// What a volume is called in lists.
#pragma once

#include <cstdint>
#include <string>

class CPartition;

namespace zr {

// Short machine-readable word for a kind: "xfs", "ext", "ntfs", "fat16",
// "fat32", "hfs", "ufs", "ufs-swapped", "raw"; "unknown" otherwise.
const char* KindWord(uint32_t kind);

// The desktop program's rule: only XFS volumes get a name,
// "SGI (XFS) logical drive %d"; every other kind gets an empty string.
std::string DesktopVolumeName(uint32_t kind, int number);

// The command line names every kind: "<kind> logical drive %d", with the XFS
// wording of the desktop program.
std::string VolumeDisplayName(uint32_t kind, int number);

}  // namespace zr
