#include "readers/xfs/xfs_controller.h"

#include "engine/byte_order.h"

using zr::be16;
using zr::be32;
using zr::be64;

CXfsController::CXfsController() : CPartition(volume_kind::kXfs) {}

CXfsController::CXfsController(CDiskController* owner_, uint64_t start,
                               std::span<const uint8_t> sb)
    : CPartition(owner_, start, be16(sb, 102), 0) {
  VolumeKind = volume_kind::kXfs;
  blockSize = be32(sb, 4);
  dataBlocks = be64(sb, 8);
  rootInode = be64(sb, 56);
  blocksPerGroup = be32(sb, 84);
  groupCount = be32(sb, 88);
  inodeSize = be16(sb, 104);
  inodesPerBlockLog = sb[123];
  groupBlockLog = sb[124];
  directoryBlockFactor = 1u << sb[192];
  // (block size / sector size) x blocks per group x groups; the probe has
  // checked that block and sector sizes are powers of two.
  size = static_cast<uint64_t>(blockSize / bytesPerSector) * blocksPerGroup * groupCount;
  clusterSize = blockSize;
}
