#include "readers/ufs/ufs_controller.h"

#include "engine/byte_order.h"

using zr::UfsField32;

CUfsController::CUfsController(uint32_t kind) : CExtController(kind) {}

CUfsController::CUfsController(CDiskController* owner_, uint64_t start, uint64_t size_,
                               uint32_t bytesPerSector_, uint64_t superblockSector_,
                               std::span<const uint8_t> sb, zr::UfsByteOrder order)
    : CExtController(order == zr::UfsByteOrder::Swapped ? volume_kind::kUfsSwapped : volume_kind::kUfs) {
  owner = owner_;
  foundLocation = start;
  volumeStart = start;
  size = size_;
  bytesPerSector = bytesPerSector_;
  superblockSector = superblockSector_;
  groupCount = UfsField32(sb, 44, order);
  blockSize = UfsField32(sb, 48, order);
  addressUnitSize = UfsField32(sb, 52, order);
  inodesPerGroup = UfsField32(sb, 184, order);
  inodesCount = groupCount * inodesPerGroup;
  groupOffset = UfsField32(sb, 24, order);
  groupRotationMask = ~UfsField32(sb, 28, order);
  const uint32_t magic = UfsField32(sb, 1372, order);
  formatVersion = magic == 0x00011954 ? 1 : magic == 0x19540119 ? 2 : 0;
  clusterSize = blockSize;
}

bool CUfsController::SizeFromSuperblock(std::span<const uint8_t> sb, zr::UfsByteOrder order,
                                        uint64_t& sectors) {
  const uint64_t fragmentSectors = UfsField32(sb, 52, order) / 512;
  uint64_t product = 0;
  if (zr::MulOverflows(fragmentSectors, UfsField32(sb, 188, order), product)) return false;
  return !zr::MulOverflows(product, UfsField32(sb, 44, order), sectors);
}
