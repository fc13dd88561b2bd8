// A volume's label and identifier as its own first structures give them,
// for the volume lists of both front ends: a few bytes at fixed places of
// the superblock or boot sector, read through the volume (never written).
//
//   kind   label                          identifier
//   XFS    sb_fname, 12 bytes at 108      sb_uuid, 16 bytes at 32
//   ext    s_volume_name, 16 at 1024+120  s_uuid, 16 at 1024+104
//   FAT16  BS_VolLab, 11 at 43            BS_VolID, 4 at 39 (when byte 38 is 0x29)
//   FAT32  BS_VolLab, 11 at 71            BS_VolID, 4 at 67 (when byte 66 is 0x29)
//   exFAT  (in the root folder, not read) VolumeSerialNumber, 4 at 100
//   NTFS   (in $Volume, not read here)    serial number, 8 at 72
//   HFS+   (in the catalog, not read)     finderInfo[6..7], 8 at 1024+104
//   UFS    fs_volname, 32 at 680          fs_id, 2 x 4 at 144 (superblock at 65536 or 8192)
#pragma once

#include <string>

class CPartition;

namespace zr {

struct VolumeIdentity {
  std::string label;  // printable; empty when the volume has none
  std::string uuid;   // in the form blkid gives; empty when none or all zeros
};

VolumeIdentity ReadVolumeIdentity(const CPartition& volume);

}  // namespace zr
