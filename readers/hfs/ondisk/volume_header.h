// The HFS+/HFSX volume header test: the header at byte 1024 of the volume,
// big-endian.
#pragma once

#include <cstdint>
#include <span>

namespace zr {

bool IsHfsPlusHeader(std::span<const uint8_t> header, uint32_t diskBytesPerSector);

// An HFS+ volume embedded in an HFS wrapper. The wrapper's master directory
// block (at byte 1024, signature "BD") names it by its signature ("H+" at
// 0x7C) and extent (start block u16 at 0x7E, block count u16 at 0x80) in the
// wrapper's allocation blocks (size u32 at 0x14), counted from the wrapper's
// first allocation block (u16 at 0x1C, in 512-byte sectors). The byte
// offset of the embedded volume from the wrapper's start; false when the
// block is no such wrapper.
bool HfsWrapperEmbeddedOffset(std::span<const uint8_t> masterDirectoryBlock, uint64_t& offset);

}  // namespace zr
