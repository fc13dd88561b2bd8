// The volume parameters every XFS structure parser needs.
#pragma once

#include <cstdint>

struct XfsGeometry {
  uint32_t blockSize = 4096;
  uint32_t sectorSize = 512;
  uint32_t inodeSize = 256;
  uint32_t blocksPerGroup = 0;
  uint32_t groupCount = 0;
  uint8_t groupBlockLog = 0;      // log2 blocks per group, rounded up
  uint8_t inodesPerBlockLog = 0;
  uint8_t directoryBlockLog = 0;  // directory block = block size << this
  bool v5 = false;                // CRC-enabled volume (superblock version 5)
  bool hasFileType = false;       // directory entries carry a file-type byte
  bool bigTime = false;           // inodes may hold 64-bit nanosecond times
  bool largeExtentCounts = false; // nrext64: data extent count at inode byte 24
  bool sparseInodes = false;      // inode chunks may have holes (hole mask in the inode B+tree)

  // Version 3 inodes (V5) have a 176-byte core; versions 1/2 a 100-byte one.
  uint32_t InodeCoreSize() const { return v5 ? 176 : 100; }
  // Directory data/block headers: magic + best-free (16) or the V5 header (64).
  uint32_t DirectoryHeaderSize() const { return v5 ? 64 : 16; }
  // Long-form B+tree block headers: "BMAP" 24 bytes, "BMA3" 72.
  uint32_t BmapHeaderSize() const { return v5 ? 72 : 24; }
  // Short-form B+tree block headers (inode B+tree): "IABT" 16 bytes, "IAB3" 56.
  uint32_t InodeTreeHeaderSize() const { return v5 ? 56 : 16; }
  uint32_t DirectoryBlockSize() const { return blockSize << directoryBlockLog; }
};
