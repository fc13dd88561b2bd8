// Whether a file lies on a fixed drive. Zediziz keeps preview and
// "&Compress Data" for when its own program file sits on one; started from a
// removable medium (a USB stick, a memory card) or a network share it offers
// neither.
//
// A path is traced to its block device through the device number of its file
// system: /sys/dev/block/<major>:<minor> names the device (a partition leads
// to its disk, a device-mapper or md device to the devices below it, listed
// in "slaves"), and the disk's "removable" attribute is the medium's
// removable bit. File systems on anonymous device numbers (btrfs subvolumes,
// network shares, overlays) are looked up in /proc/self/mountinfo instead.
// What cannot be traced to a removable disk or a network share counts as
// fixed, so an unusual setup never loses the two features by accident.
#pragma once

#include <string>

namespace zd {

enum class DriveKind { Fixed, Removable, Remote };

// The kind of drive holding the file system with device number major:minor.
// sysRoot is "/sys" normally; mountInfo is the text of /proc/self/mountinfo.
DriveKind ClassifyDevice(unsigned major, unsigned minor, const std::string& sysRoot, const std::string& mountInfo);

// The kind of drive holding path (stat, then ClassifyDevice on the live system).
DriveKind DriveKindOf(const std::string& path);

inline bool IsFixedDrive(const std::string& path) { return DriveKindOf(path) == DriveKind::Fixed; }

}  // namespace zd
