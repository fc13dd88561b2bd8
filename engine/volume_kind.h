// Codes of the file-system kinds of a volume. The code is written first in
// every saved partition record, so the numbers are fixed.
#pragma once

#include <cstdint>

namespace volume_kind {
inline constexpr uint32_t kNtfs = 1;
inline constexpr uint32_t kFat16 = 2;  // FAT12 and FAT16
inline constexpr uint32_t kFat32 = 4;
inline constexpr uint32_t kHfs = 8;
inline constexpr uint32_t kHfsAlt16 = 16;      // accepted as HFS+ in loaded files
inline constexpr uint32_t kHfsAlt1024 = 1024;  // accepted as HFS+ in loaded files
inline constexpr uint32_t kExt = 32;
inline constexpr uint32_t kXfs = 64;
inline constexpr uint32_t kUfs = 128;         // superblock in the machine's byte order
inline constexpr uint32_t kUfsSwapped = 256;  // superblock byte-swapped
inline constexpr uint32_t kRaw = 512;
inline constexpr uint32_t kExfat = 2048;
}  // namespace volume_kind

// PartitionFlags: how a volume was found.
namespace partition_flags {
inline constexpr uint8_t kBootSector = 0x01;
inline constexpr uint8_t kMftMirrorPair = 0x02;
inline constexpr uint8_t kMftRecords = 0x04;
// Found through a copy of its first structures (a backup superblock or boot
// sector) kept further into the volume: its own first sectors were missing.
inline constexpr uint8_t kThroughCopy = 0x08;
}  // namespace partition_flags
