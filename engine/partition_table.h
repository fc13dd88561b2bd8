// Pieces of partition-table reading that are worth testing on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zr {

// Limits against hostile tables.
inline constexpr size_t kMaxExtendedTables = 4096;       // EBRs followed in one chain
inline constexpr uint64_t kMaxGptArrayBytes = 1 << 20;   // 8,192 entries of 128 bytes
inline constexpr uint32_t kMaxGptEntrySize = 4096;

inline constexpr uint32_t kVtocSanity = 1611521774;  // 0x600DDEEE
inline constexpr size_t kVtocSliceOffset = 72;

struct VtocSlice {
  uint16_t tag;
  uint16_t flag;
  uint32_t start;  // relative to the Solaris partition
  uint32_t size;
};

// The slices of a Solaris x86 VTOC (the sector after the partition start)
// that may hold a file system; empty when the sanity value is missing.
std::vector<VtocSlice> ParseSolarisVtoc(std::span<const uint8_t> sector);

// --- Apple partition map (big-endian) ---
// Block 0 may hold a driver descriptor ("ER", then the map's block size at
// 2); the map entries ("PM") fill blocks 1 .. N, N being pmMapBlkCnt.
inline constexpr uint16_t kApmDescriptorSignature = 0x4552;  // "ER"
inline constexpr uint16_t kApmEntrySignature = 0x504D;       // "PM"
inline constexpr uint32_t kMaxApmEntries = 1024;             // real maps reserve 63 blocks

struct ApmEntry {
  uint32_t mapBlocks;  // pmMapBlkCnt: entries in the whole map
  uint32_t start;      // pmPyPartStart, in map blocks from the disk start
  uint32_t blocks;     // pmPartBlkCnt
  std::string name;    // pmPartName
  std::string type;    // pmParType: "Apple_HFS", "Apple_partition_map", "Apple_Free" ...
};

// The map's block size from a driver descriptor: its sbBlkSize when that is
// a power of two from 512 to 32768, else 512. (A disk without the
// descriptor is not read as a map: the MBR walk's one read of sector 0 is
// all a disk that has none pays.)
uint32_t ApmBlockSize(std::span<const uint8_t> block0);
// A map entry, or nothing when the block has no "PM" signature.
std::optional<ApmEntry> ParseApmEntry(std::span<const uint8_t> block);
// The map itself, free space and drivers: entries no volume is looked for in.
bool ApmTypeHoldsNoVolume(const std::string& type);

// --- BSD disklabel (little-endian, in the sector after the start of an MBR
// slice of type 0xA5 FreeBSD, 0xA6 OpenBSD or 0xA9 NetBSD) ---
inline constexpr uint32_t kDisklabelMagic = 0x82564557;
inline constexpr size_t kDisklabelPartitionOffset = 148;
// What a 512-byte sector holds past the header, 16 bytes a partition.
inline constexpr size_t kMaxDisklabelPartitions = (512 - kDisklabelPartitionOffset) / 16;
inline constexpr size_t kDisklabelRawPartition = 2;  // 'c': the whole disk or slice

bool IsBsdSliceType(uint8_t type);

struct DisklabelPartition {
  char letter;      // 'a' + index
  uint32_t size;    // p_size, sectors
  uint32_t offset;  // p_offset, sectors
  uint8_t fsType;   // p_fstype: 0 unused, 1 swap, 7 4.2BSD ...
};
struct Disklabel {
  uint16_t declared = 0;        // d_npartitions as stored
  uint32_t rawOffset = 0;       // p_offset of 'c'
  std::vector<DisklabelPartition> partitions;  // up to kMaxDisklabelPartitions, 'c' left out
};
// Nothing when either magic is missing.
std::optional<Disklabel> ParseDisklabel(std::span<const uint8_t> sector);

// Bytes per GPT entry as declared, or 128 when the declared value is not
// 128 x 2^n up to kMaxGptEntrySize.
uint32_t GptEntrySize(uint32_t declared);

}  // namespace zr
