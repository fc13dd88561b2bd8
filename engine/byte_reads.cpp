// Byte-addressed reads of the source. Volumes count their own sectors, which
// need not be the source's; only this file turns bytes into source sectors.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/byte_order.h"
#include "engine/disk_controller.h"
#include "platform/win32_error.h"

namespace {

// Reads whole source sectors into `buffer`; what lies past the end of the
// source reads as zeros. Only a failed read pays for zeroing the buffer.
uint32_t ReadWholeSectors(CDiskController& disk, uint8_t* buffer, uint32_t length, uint64_t sector,
                          uint32_t sectorSize) {
  const uint64_t firstByte = sector * sectorSize;
  const uint64_t sourceBytes = disk.diskSizeBytes;
  if (sourceBytes != 0 && disk.ReadDevice(buffer, length, sector) == 0) {
    const uint64_t delivered = firstByte >= sourceBytes ? 0 : std::min<uint64_t>(length, sourceBytes - firstByte);
    std::memset(buffer + delivered, 0, length - delivered);
    return 0;
  }
  std::memset(buffer, 0, length);
  return disk.ReadSectors(buffer, length, sector);
}

}  // namespace

uint32_t CDiskController::ReadBytes(void* buffer, uint32_t length, uint64_t byte) {
  auto* out = static_cast<uint8_t*>(buffer);
  if (length == 0) return 0;
  const uint32_t sectorSize = bytesPerSector ? bytesPerSector : 512;
  uint64_t end = 0;
  if (zr::AddOverflows(byte, length, end)) {
    std::memset(out, 0, length);
    return zr::win32::kNegativeSeek;
  }
  const uint64_t firstSector = byte / sectorSize;
  if (byte % sectorSize == 0 && length % sectorSize == 0)
    return ReadWholeSectors(*this, out, length, firstSector, sectorSize);
  // A range that does not fall on the source's sectors is read through the
  // sectors that hold it.
  const uint64_t alignedStart = firstSector * sectorSize;
  const uint64_t alignedEnd = (end + sectorSize - 1) / sectorSize * sectorSize;
  if (alignedEnd - alignedStart > UINT32_MAX) {
    std::memset(out, 0, length);
    return zr::win32::kInvalidParameter;
  }
  thread_local std::vector<uint8_t> bounce;
  bounce.resize(alignedEnd - alignedStart);
  const uint32_t result =
      ReadWholeSectors(*this, bounce.data(), static_cast<uint32_t>(bounce.size()), firstSector, sectorSize);
  std::memcpy(out, bounce.data() + (byte - alignedStart), length);
  return result;
}

void CDiskController::PrefetchBytes(uint64_t byte, uint64_t length) {
  const uint32_t sectorSize = bytesPerSector ? bytesPerSector : 512;
  if (length == 0) return;
  const uint64_t first = byte / sectorSize;
  const uint64_t span = byte % sectorSize + length;
  Prefetch(first, (span + sectorSize - 1) / sectorSize * sectorSize);
}
