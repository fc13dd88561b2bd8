#include "readers/ext/ext_controller.h"

#include "engine/byte_order.h"

using zr::le16;
using zr::le32;

CExtController::CExtController(uint32_t kind) : CPartition(kind) {}

CExtController::CExtController(CDiskController* owner_, uint64_t start,
                               std::span<const uint8_t> sb)
    : CPartition(owner_, start, 512, 0) {
  VolumeKind = volume_kind::kExt;
  superblockSector = start + 2;
  inodesCount = le32(sb, 0);
  blockSize = 1024u << le32(sb, 0x18);
  addressUnitSize = blockSize;
  blocksPerGroup = le32(sb, 0x20);
  inodesPerGroup = le32(sb, 0x28);
  inodeSize = le16(sb, 0x58);
  blocksCount = le32(sb, 0x04);
  // With the 64bit feature the block count has a high half.
  constexpr uint32_t kIncompat64Bit = 0x80;
  if ((le32(sb, 0x60) & kIncompat64Bit) && sb.size() >= 0x154)
    blocksCount |= static_cast<uint64_t>(le32(sb, 0x150)) << 32;
  groupCount = inodesPerGroup ? inodesCount / inodesPerGroup : 0;
  size = (blockSize / 512) * blocksCount;
  clusterSize = blockSize;
}
