// Pieces of partition-table reading that are worth testing on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// Bytes per GPT entry as declared, or 128 when the declared value is not
// 128 x 2^n up to kMaxGptEntrySize.
uint32_t GptEntrySize(uint32_t declared);

}  // namespace zr
