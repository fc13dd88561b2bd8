// XFS allocation-group inode header (AGI) and the inode B+tree it roots,
// big-endian. The tree lists every allocated inode chunk of the group in
// inode order, which is disk order.
//
// AGI, sector 2 of each group: 0 magic "XAGI"  8 group number  12 group
// length (blocks)  20 root of the inode B+tree (group block)  24 its levels.
//
// Tree blocks ("IABT" on V4, "IAB3" on V5): 0 magic, 4 level, 6 record
// count, 8 left and 12 right sibling (group blocks); V5 adds blkno, lsn,
// uuid, owner and crc, so records start at 56 instead of 16.
// Leaf records, 16 bytes: 0 first inode (group-relative), then with sparse
// inodes 4 hole mask (2; bit i set = inodes 4i..4i+3 do not exist), 6 inode
// count (1), 7 free count (1), else 4 free count (4); 8 free mask (8; bit
// set = free inode).
// Nodes: 4-byte keys after the header, 4-byte group-block pointers from
// header + ((block size - header) / 8) x 4.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/byte_order.h"
#include "readers/xfs/ondisk/geometry.h"

inline constexpr uint32_t kXfsInodesPerChunk = 64;

struct XfsAgi {
  uint32_t groupNumber = 0;
  uint32_t groupLength = 0;
  uint32_t inodeTreeRoot = 0;
  uint32_t inodeTreeLevels = 0;
};

// False when the sector is too short or not an AGI.
bool ParseXfsAgi(zr::ByteSpan sector, XfsAgi& out);

struct XfsInodeTreeBlock {
  bool magicOk = false;
  uint16_t level = 0;
  uint16_t recordCount = 0;
  uint32_t maxRecords = 0;  // what the block can hold at its level
};

// False when the block is shorter than its header.
bool ParseXfsInodeTreeBlock(zr::ByteSpan block, const XfsGeometry& geometry, XfsInodeTreeBlock& out);

struct XfsInodeChunk {
  uint32_t firstInode = 0;  // group-relative
  uint16_t holeMask = 0;    // 0 without sparse inodes
  uint64_t freeMask = 0;
};

// The records of a leaf, at most what the block holds.
void XfsInodeTreeRecords(zr::ByteSpan block, const XfsGeometry& geometry, const XfsInodeTreeBlock& header,
                         std::vector<XfsInodeChunk>& out);
// The child pointers of a node, at most what the block holds.
void XfsInodeTreePointers(zr::ByteSpan block, const XfsGeometry& geometry, const XfsInodeTreeBlock& header,
                          std::vector<uint32_t>& out);

// Inode i of a chunk exists and is in use: its hole-mask group is present
// and its free bit is clear.
inline bool XfsChunkInodeInUse(const XfsInodeChunk& chunk, uint32_t i) {
  return i < kXfsInodesPerChunk && !((chunk.holeMask >> (i / 4)) & 1) && !((chunk.freeMask >> i) & 1);
}
