// XFS inode core, big-endian. Versions 1/2 (V4) have a 100-byte core,
// version 3 (V5) a 176-byte one; the data fork follows the core.
//
//   0 magic "IN"   2 mode (type = mode >> 12)   4 version   5 data fork format
//  24 data extent count (nrext64 inodes)   40 mtime   48 ctime (4-byte seconds +
//     4-byte ns, or one 8-byte ns count since 1901-12-13 20:45:52 with bigtime)
//  56 size   64 blocks in use   76 data extent count   82 attr fork offset (8-byte units)
//  92 generation (one more each time the inode is freed)
// 100 CRC32C of the inode, little-endian (v3)
// 120 flags2 (v3: 0x8 bigtime, 0x10 nrext64)   152 inode number (v3)
#pragma once

#include <cstdint>

#include "engine/byte_order.h"
#include "readers/xfs/ondisk/geometry.h"

enum XfsForkFormat : uint8_t { kXfsDevice = 0, kXfsLocal = 1, kXfsExtents = 2, kXfsBtree = 3 };
enum XfsInodeType : uint16_t { kXfsDirectory = 4, kXfsRegular = 8, kXfsSymlink = 10 };

struct XfsInodeCore {
  uint16_t mode = 0;
  uint8_t version = 0;
  uint8_t format = 0;
  int64_t modificationTime = 0;  // seconds since 1970
  int64_t changeTime = 0;
  uint32_t modificationNanoseconds = 0;  // within the second
  uint32_t changeNanoseconds = 0;
  uint64_t size = 0;
  uint64_t blocksInUse = 0;
  uint64_t extentCount = 0;
  uint8_t attributeForkOffset = 0;
  uint32_t generation = 0;
  uint64_t flags2 = 0;
  uint64_t inodeNumber = 0;  // v3 only, else 0

  uint16_t Type() const { return mode >> 12; }
};

// Decodes the core of one inode; false when the span is shorter than the
// core or does not start with "IN".
bool ParseXfsInodeCore(zr::ByteSpan inode, const XfsGeometry& geometry, XfsInodeCore& out);

// The data fork inside the inode: from the end of the core up to the
// attribute fork (or the end of the inode). Empty when the attribute fork
// offset points outside the inode.
zr::ByteSpan XfsDataFork(zr::ByteSpan inode, const XfsInodeCore& core, const XfsGeometry& geometry);

// Whether a version 3 inode's checksum matches its bytes (CRC32C over the
// whole inode with the checksum field taken as zero).
bool XfsInodeChecksumOk(zr::ByteSpan inode);
