// XFS extent record: 16 bytes, big-endian, read as one 128-bit number.
//   bit 127       unwritten (preallocated; reads as zeros)
//   bits 126..73  start offset in the file, in blocks (54 bits)
//   bits 72..21   start block, a file-system block number (52 bits)
//   bits 20..0    block count (21 bits)
#pragma once

#include <cstdint>

#include "engine/byte_order.h"

struct XfsExtent {
  uint32_t blockCount = 0;
  uint64_t startBlock = 0;
  uint64_t startOffset = 0;
  uint8_t unwritten = 0;  // 0x80 or 0

  bool operator==(const XfsExtent&) const = default;
};

inline XfsExtent DecodeXfsExtent(const uint8_t* record) {
  const uint64_t high = zr::be64(record);
  const uint64_t low = zr::be64(record + 8);
  XfsExtent e;
  e.unwritten = (high >> 63) ? 0x80 : 0;
  e.startOffset = (high >> 9) & ((uint64_t(1) << 54) - 1);
  e.startBlock = ((high & 0x1FF) << 43) | (low >> 21);
  e.blockCount = static_cast<uint32_t>(low & 0x1FFFFF);
  return e;
}
