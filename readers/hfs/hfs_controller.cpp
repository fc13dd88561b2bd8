#include "readers/hfs/hfs_controller.h"

#include <algorithm>

#include "engine/byte_order.h"

CHFSController::CHFSController(uint32_t kind) : CPartition(kind) {}

CHFSController::CHFSController(CDiskController* owner_, uint64_t start,
                               std::span<const uint8_t> header)
    : CPartition(owner_, start, 512, 0) {
  VolumeKind = volume_kind::kHfs;
  std::copy_n(header.begin(), std::min<size_t>(header.size(), volumeHeader.size()), volumeHeader.begin());
  blockSize = zr::be32(header, 40);
  totalBlocks = zr::be32(header, 44);
  size = static_cast<uint64_t>(blockSize / 512) * totalBlocks;
  clusterSize = blockSize;
}
