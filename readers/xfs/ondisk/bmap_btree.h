// Long-form B+tree of a data fork ("BMAP" on V4, "BMA3" on V5).
//
// Block header: 0 magic, 4 level, 6 record count, 8 left sibling, 16 right
// sibling (all ones = none); V5 adds blkno, lsn, uuid, owner, crc up to 72.
// Leaves hold 16-byte extent records after the header; nodes hold 8-byte
// keys after the header and 8-byte block pointers from
// header + ((block size - header) / 16) x 8.
// The root inside the inode: level (2), record count (2), keys from 4,
// pointers from 4 + ((fork size - 4) / 16) x 8.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/byte_order.h"
#include "readers/xfs/ondisk/geometry.h"

struct XfsBmapBlock {
  bool magicOk = false;
  uint16_t level = 0;
  uint16_t recordCount = 0;
  uint64_t leftSibling = 0;   // 0 when none
  uint64_t rightSibling = 0;  // 0 when none
  uint32_t maxRecords = 0;    // what the block can hold
};

inline constexpr uint64_t kXfsNoSibling = ~uint64_t(0);

bool ParseXfsBmapBlock(zr::ByteSpan block, const XfsGeometry& geometry, XfsBmapBlock& out);

// Pointers of a node block (record count of them, capped at what fits).
void XfsBmapBlockPointers(zr::ByteSpan block, const XfsGeometry& geometry, const XfsBmapBlock& header,
                          std::vector<uint64_t>& out);

// The root in the data fork: level, and its pointers. False when the fork is
// too small for its own record count.
bool ParseXfsBmapRoot(zr::ByteSpan fork, uint16_t& level, std::vector<uint64_t>& pointers);
