// Recognising a volume from the sector where it starts, and making an empty
// reader of a given kind.
#include <array>
#include <cstring>
#include <vector>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "engine/partition.h"
#include "engine/volume_recognition.h"
#include "readers/ext/ext_controller.h"
#include "readers/fat/fat_controller.h"
#include "readers/hfs/hfs_controller.h"
#include "readers/ntfs/ntfs_controller.h"
#include "readers/raw/raw_partition.h"
#include "readers/ufs/ufs_controller.h"
#include "readers/xfs/xfs_controller.h"

using namespace zr;

namespace {

// start + length <= limit, without overflowing.
bool FitsOnDisk(uint64_t start, uint64_t length, uint64_t limit) {
  uint64_t end = 0;
  return !AddOverflows(start, length, end) && end <= limit;
}

}  // namespace

CPartition* CDiskController::ProbeVolume(std::span<const uint8_t> content, uint64_t s) {
  const uint64_t d = diskSizeSectors;
  const uint32_t sectorSize = bytesPerSector ? bytesPerSector : 512;
  CPartition* found = nullptr;

  if (IsNtfsBootSector(content)) {
    const uint64_t total = le64(content, 0x28);
    uint64_t mftOffset = 0;
    const bool mftOverflows = MulOverflows(content[0x0D], le64(content, 0x30), mftOffset);
    if (total <= d && FitsOnDisk(s, total, d) && !mftOverflows && FitsOnDisk(s, mftOffset, d))
      found = new CNTFS(this, s, content);
  }
  if (!found && IsFat32BootSector(content)) {
    if (FitsOnDisk(s, le32(content, 32), d))
      found = new CFATController(this, s, volume_kind::kFat32, content);
  }
  if (!found && IsFat16BootSector(content)) {
    if (FitsOnDisk(s, le16(content, 19), d))
      found = new CFATController(this, s, volume_kind::kFat16, content);
  }
  if (!found && IsXfsSuperblock(content)) {
    // The volume's extent is the superblock's block count. (Block size x
    // group count alone would accept nearly anything.)
    uint64_t bytes = 0;
    if (!MulOverflows(be64(content, 8), be32(content, 4), bytes) && FitsOnDisk(s, bytes / sectorSize, d))
      found = new CXfsController(this, s, content);
  }

  if (!found) {
    uint64_t second = 0;
    if (AddOverflows(s, 2, second) || second >= d) return nullptr;
    // The header sits at byte 1024 of the volume: sector 2 with 512-byte
    // sectors, inside sector 0 with larger ones. Callers that hand in the
    // sectors after S (the searches) spare the read.
    const size_t headerOffset = sectorSize > 1024 ? 1024 : 2 * size_t{sectorSize};
    const size_t headerBytes = sectorSize > 1024 ? sectorSize - 1024 : sectorSize;
    std::span<const uint8_t> header;
    std::vector<uint8_t> buffer;
    if (content.size() >= headerOffset + headerBytes) {
      header = content.subspan(headerOffset, headerBytes);
    } else if (sectorSize > 1024) {
      buffer.assign(sectorSize, 0);
      ReadSectors(buffer.data(), sectorSize, s);
      header = std::span<const uint8_t>(buffer).subspan(1024);
    } else {
      buffer.assign(std::max<uint32_t>(sectorSize, 2048), 0);
      ReadSectors(buffer.data(), sectorSize, second);
      header = std::span<const uint8_t>(buffer.data(), sectorSize);
    }
    if (IsHfsPlusHeader(header, sectorSize)) {
      auto* hfs = new CHFSController(this, s, header);
      if (FitsOnDisk(hfs->volumeStart, hfs->size, d))
        found = hfs;
      else
        delete hfs;
    }
    if (!found && IsExtSuperblock(header)) {
      auto* ext = new CExtController(this, s, header);
      if (FitsOnDisk(ext->volumeStart, ext->size, d))
        found = ext;
      else
        delete ext;
    }
  }

  if (!found) {
    // UFS keeps its superblock at byte 8192 (UFS1) or 65536 (UFS2).
    const uint32_t superblockBytes = 2048;
    const uint32_t readBytes = (superblockBytes + sectorSize - 1) / sectorSize * sectorSize;
    std::vector<uint8_t> buffer;
    for (uint64_t offset : {16u, 128u}) {
      uint64_t sb = 0, guard = 0;
      if (AddOverflows(s, offset, sb) || AddOverflows(sb, 2048 / 512, guard) || guard >= d) break;
      std::span<const uint8_t> superblock;
      const size_t at = static_cast<size_t>(offset) * sectorSize;
      if (content.size() >= at + superblockBytes) {
        superblock = content.subspan(at, superblockBytes);
      } else {
        if (buffer.empty()) buffer.assign(readBytes, 0);
        std::fill(buffer.begin(), buffer.end(), 0);
        ReadSectors(buffer.data(), readBytes, sb);
        superblock = std::span<const uint8_t>(buffer.data(), superblockBytes);
      }
      const UfsByteOrder order = ProbeUfsSuperblock(superblock);
      if (order == UfsByteOrder::None) continue;
      uint64_t volumeSectors = 0;
      if (!CUfsController::SizeFromSuperblock(superblock, order, volumeSectors)) break;
      found = new CUfsController(this, s, volumeSectors, sectorSize, sb, superblock, order);
      break;
    }
  }

  if (found && found->FindDuplicate(head)) {
    delete found;
    return nullptr;
  }
  return found;
}

CPartition* CDiskController::CreatePartition(uint32_t kind) {
  switch (kind) {
    case volume_kind::kNtfs: return new CNTFS();
    case volume_kind::kFat16:
    case volume_kind::kFat32: return new CFATController(kind);
    case volume_kind::kHfs:
    case volume_kind::kHfsAlt16:
    case volume_kind::kHfsAlt1024: return new CHFSController(kind);
    case volume_kind::kExt: return new CExtController();
    case volume_kind::kXfs: return new CXfsController();
    case volume_kind::kUfs:
    case volume_kind::kUfsSwapped: return new CUfsController(kind);
    case volume_kind::kRaw: return new CRawPartition();
    default: return nullptr;
  }
}
