#include "cli/volume_listing.h"

#include <cstdio>
#include <string>

#include "cli/json.h"
#include "engine/partition.h"
#include "engine/volume_names.h"
#include "readers/volume_identity.h"

namespace cli {
namespace {
const char* TablePlaceWord(CPartition::TablePlace place) {
  switch (place) {
    case CPartition::TablePlace::Primary: return "primary";
    case CPartition::TablePlace::Logical: return "logical";
    case CPartition::TablePlace::Gpt: return "gpt";
    case CPartition::TablePlace::Slice: return "slice";
    case CPartition::TablePlace::WholeSource: return "whole-source";
    case CPartition::TablePlace::Search: return "search";
    case CPartition::TablePlace::Unknown: break;
  }
  return "unknown";
}
}  // namespace

void PrintVolumes(const CDiskController& disk, bool json) {
  int index = 0;
  if (json) std::printf("[");
  for (CPartition* p = disk.head; p; p = p->Next, ++index) {
    const std::string name = zr::VolumeDisplayName(p->VolumeKind, index + 1);
    // A volume whose first sectors were missing: the user should know its
    // start was worked out from a backup superblock or boot sector (in JSON,
    // flag 8).
    const bool throughCopy = (p->PartitionFlags & partition_flags::kThroughCopy) != 0;
    if (json) {
      // The label and identifier as the volume's first structures give them,
      // and where the table listed it: what the desktop's volume page shows.
      const zr::VolumeIdentity identity = zr::ReadVolumeIdentity(*p);
      std::printf("%s\n  {\"index\": %d, \"kind\": %u, \"kind_name\": %s, \"name\": %s, "
                  "\"found_location\": %llu, \"start\": %llu, \"size_sectors\": %llu, "
                  "\"bytes_per_sector\": %u, \"flags\": %u, \"label\": %s, \"uuid\": %s, \"partition\": %s}",
                  index ? "," : "", index, p->VolumeKind, JsonString(zr::KindWord(p->VolumeKind)).c_str(),
                  JsonString(name).c_str(), static_cast<unsigned long long>(p->foundLocation),
                  static_cast<unsigned long long>(p->volumeStart), static_cast<unsigned long long>(p->size),
                  p->bytesPerSector, p->PartitionFlags, JsonString(identity.label).c_str(),
                  JsonString(identity.uuid).c_str(), JsonString(TablePlaceWord(p->tablePlace)).c_str());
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
  if (json) std::printf("%s]\n", index ? "\n" : "");
}

}  // namespace cli
