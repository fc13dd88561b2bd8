#include "cli/volume_listing.h"

#include <cstdio>
#include <string>

#include "cli/json_records.h"
#include "engine/partition.h"
#include "engine/volume_names.h"

namespace cli {

int PrintVolumes(const CDiskController& disk, bool json, const RecordContext& context) {
  int index = 0;
  for (CPartition* p = disk.head; p; p = p->Next, ++index) {
    const std::string name = zr::VolumeDisplayName(p->VolumeKind, index + 1);
    // A volume whose first sectors were missing: the user should know its
    // start was worked out from a backup superblock or boot sector (in JSON,
    // flag 8).
    const bool throughCopy = (p->PartitionFlags & partition_flags::kThroughCopy) != 0;
    if (json) {
      PrintVolumeRecord(context, index, *p);
    } else {
      if (index == 0)
        std::printf("%-5s %-5s %-12s %14s %14s %14s %5s %5s  %s\n", "index", "kind", "type", "found at",
                    "start", "sectors", "bps", "flags", "name");
      std::printf("%-5d %-5u %-12s %14llu %14llu %14llu %5u %5u  %s\n", index, p->VolumeKind,
                  zr::KindWord(p->VolumeKind), static_cast<unsigned long long>(p->foundLocation),
                  static_cast<unsigned long long>(p->volumeStart), static_cast<unsigned long long>(p->size),
                  p->bytesPerSector, p->PartitionFlags, (name + (throughCopy ? " (found through a copy)" : "")).c_str());
    }
  }
  return index;
}

}  // namespace cli
