#include "engine/volume_names.h"

#include <cstdio>

#include "engine/volume_kind.h"

namespace zr {

const char* KindWord(uint32_t kind) {
  switch (kind) {
    case volume_kind::kNtfs: return "ntfs";
    case volume_kind::kFat16: return "fat16";
    case volume_kind::kFat32: return "fat32";
    case volume_kind::kHfs:
    case volume_kind::kHfsAlt16:
    case volume_kind::kHfsAlt1024: return "hfs";
    case volume_kind::kExt: return "ext";
    case volume_kind::kXfs: return "xfs";
    case volume_kind::kUfs: return "ufs";
    case volume_kind::kUfsSwapped: return "ufs-swapped";
    case volume_kind::kRaw: return "raw";
    default: return "unknown";
  }
}

namespace {
const char* KindTitle(uint32_t kind) {
  switch (kind) {
    case volume_kind::kNtfs: return "NTFS";
    case volume_kind::kFat16: return "FAT12/16";
    case volume_kind::kFat32: return "FAT32";
    case volume_kind::kHfs:
    case volume_kind::kHfsAlt16:
    case volume_kind::kHfsAlt1024: return "HFS+";
    case volume_kind::kExt: return "Linux (ext2/3/4)";
    case volume_kind::kXfs: return "SGI (XFS)";
    case volume_kind::kUfs: return "UFS";
    case volume_kind::kUfsSwapped: return "UFS (big-endian)";
    case volume_kind::kRaw: return "Raw";
    default: return "Unknown";
  }
}
}  // namespace

std::string DesktopVolumeName(uint32_t kind, int number) {
  if (kind != volume_kind::kXfs) return {};
  return VolumeDisplayName(kind, number);
}

std::string VolumeDisplayName(uint32_t kind, int number) {
  char text[96];
  std::snprintf(text, sizeof text, "%s logical drive %d", KindTitle(kind), number);
  return text;
}

}  // namespace zr
