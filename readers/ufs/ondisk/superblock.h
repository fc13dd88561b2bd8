// The UFS1/UFS2 superblock test: 2,048 bytes with the magic at byte 1372, in
// either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zr {

enum class UfsByteOrder { None, Native, Swapped };
UfsByteOrder ProbeUfsSuperblock(std::span<const uint8_t> superblock);

// 32-bit field of a UFS superblock in the superblock's own byte order.
uint32_t UfsField32(std::span<const uint8_t> superblock, size_t offset, UfsByteOrder order);

}  // namespace zr
