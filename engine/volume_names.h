// What a volume is called in lists.
#pragma once

#include <cstdint>
#include <string>

class CPartition;

namespace zr {

// Short machine-readable word for a kind: "xfs", "ext", "ntfs", "fat16",
// "fat32", "hfs", "ufs", "ufs-swapped", "raw"; "unknown" otherwise.
const char* KindWord(uint32_t kind);

// Whether the kind's reader lists its volumes (the reader table says so).
bool KindLists(uint32_t kind);

// The desktop program's rule: a volume whose reader lists it gets a name,
// "<kind> logical drive %d" ("SGI (XFS) logical drive %d" for XFS); other
// kinds get an empty string and are left out of the lists the user chooses
// from. With the setting off (Options), only XFS volumes are named.
std::string DesktopVolumeName(uint32_t kind, int number);
// The same rule for tree information: whether a kind may be loaded.
bool DesktopNamesKind(uint32_t kind);
void SetNameEveryReadableKind(bool on);
bool NameEveryReadableKind();

// The command line names every kind: "<kind> logical drive %d", with the XFS
// wording of the desktop program.
std::string VolumeDisplayName(uint32_t kind, int number);

}  // namespace zr
