// File allocation table entries: 12, 16 or 32 bits per cluster, entry n
// describing cluster n. A value names the next cluster of the chain; 0 is a
// free cluster, values past the last cluster mark bad clusters and chain
// ends. FAT32 entries use their low 28 bits.
#pragma once

#include <cstdint>
#include <span>

namespace zr {

// Byte offset of entry n in its table. FAT12 entries share bytes: entry n
// starts at n x 1.5.
inline uint64_t FatEntryOffset(uint32_t entryBits, uint32_t n) {
  return entryBits == 12 ? uint64_t(n) + n / 2 : uint64_t(n) * (entryBits / 8);
}

// Entry n decoded from `bytes`, which start at FatEntryOffset(entryBits, n)
// and hold at least FatEntryBytes(entryBits) bytes.
inline uint32_t FatEntryBytes(uint32_t entryBits) { return entryBits == 32 ? 4 : 2; }
uint32_t DecodeFatEntry(std::span<const uint8_t> bytes, uint32_t entryBits, uint32_t n);

// Whether `bytes` open a table of that width: entry 0 holds a media byte
// (0xF0 and above) with every higher bit set, entry 1 an end-of-chain mark
// (FAT16 and FAT32 may clear its two top flags, the clean-shutdown bits).
// entryBits 0: either FAT12 or FAT16.
bool IsFatTableStart(std::span<const uint8_t> bytes, uint32_t entryBits);

}  // namespace zr
