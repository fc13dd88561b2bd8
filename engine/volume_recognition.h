// Recognition of a file system from the sectors where a volume starts. Each
// test works on a plain byte buffer and reads nothing from the disk.
#pragma once

#include <cstdint>
#include <span>

namespace zr {

// NTFS and FAT boot sectors share the BIOS parameter block rule: bytes per
// sector 0, 512 or an even multiple of 512; sectors per cluster 1 or even.
bool PassesBpbSectorRule(std::span<const uint8_t> bootSector);

bool IsNtfsBootSector(std::span<const uint8_t> sector);
bool IsFat32BootSector(std::span<const uint8_t> sector);
bool IsFat16BootSector(std::span<const uint8_t> sector);
bool IsXfsSuperblock(std::span<const uint8_t> sector);
// The HFS+/HFSX volume header as found at byte 1024 of the volume (sector 2).
bool IsHfsPlusHeader(std::span<const uint8_t> header, uint32_t diskBytesPerSector);
// The ext2/3/4 superblock at byte 1024 of the volume (sector 2).
bool IsExtSuperblock(std::span<const uint8_t> superblock);

enum class UfsByteOrder { None, Native, Swapped };
// A UFS1/UFS2 superblock (2,048 bytes); magic at byte 1372.
UfsByteOrder ProbeUfsSuperblock(std::span<const uint8_t> superblock);

// 32-bit field of a UFS superblock in the superblock's own byte order.
uint32_t UfsField32(std::span<const uint8_t> superblock, size_t offset, UfsByteOrder order);

}  // namespace zr
