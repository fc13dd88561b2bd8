/*
 * Serves sector reads from a device and, on top of them, byte-addressed access for code that walks
 * a file's structure. FinderInput::At turns an offset from the candidate's start into sectors and
 * fetches them through CarveDisk::ReadSectors, so the handling of disk end and read errors sits in
 * one place.
 */
#include "carving/carve_disk.h"

#include <algorithm>
#include <cstring>

namespace carving {

CarveDisk::CarveDisk(std::unique_ptr<zr::SectorDevice> device, uint32_t sectorSize)
    : device_(std::move(device)) {
  // A size the caller gives wins over the device's, and 512 covers a device reporting 0, which
  // would otherwise divide by zero below.
  sectorSize_ = sectorSize ? sectorSize : device_->LogicalSectorSize();
  if (sectorSize_ == 0) sectorSize_ = 512;
  totalSectors_ = device_->SizeInBytes() / sectorSize_;
}

uint32_t CarveDisk::ReadSectors(uint64_t start, uint32_t count, uint8_t* out) {
  const uint64_t bytes = static_cast<uint64_t>(count) * sectorSize_;
  if (start >= totalSectors_) {
    std::memset(out, 0, bytes);
    return 0;
  }
  // On a disk of 100 sectors of 512 bytes, reading 8 from sector 96 asks the device for 2048 bytes
  // and zeroes the other 2048.
  const uint64_t available = std::min<uint64_t>(count, totalSectors_ - start) * sectorSize_;
  // Only what lies past the disk end is zeroed up front; a successful read fills the rest.
  std::memset(out + available, 0, bytes - available);
  zr::DeviceReadResult result;
  {
    std::lock_guard<std::mutex> hold(readLock_);
    result = device_->ReadAt(out, static_cast<uint32_t>(available), start * sectorSize_);
  }
  if (result.error == 0) return 0;
  if (IsDisconnect(result.error)) throw DiskDisconnected{result.error};
  // Clears whatever a failed read may have partly written.
  std::memset(out, 0, bytes);
  return result.error;
}

FinderInput::FinderInput(CarveDisk& disk, uint64_t startSector) : disk_(disk), start_(startSector) {}

uint64_t FinderInput::BytesToDiskEnd() const {
  const uint64_t total = disk_.TotalSectors();
  return start_ >= total ? 0 : (total - start_) * disk_.SectorSize();
}

const uint8_t* FinderInput::At(uint64_t offset, uint32_t count) {
  // Reused only if the whole request fits; one that crosses the window's end refills it from the
  // request's own first sector.
  if (windowFirst_ != UINT64_MAX && offset >= windowFirst_ && offset - windowFirst_ + count <= windowBytes_)
    return window_.data() + (offset - windowFirst_);
  const uint32_t sectorSize = disk_.SectorSize();
  const uint64_t firstSector = offset / sectorSize;
  const uint64_t lastByte = offset + count;
  // Offset 1000 with count 100 touches sectors 1 and 2 at 512 bytes each, so the minimum of 64
  // applies and the result points 488 bytes into the window.
  const uint32_t sectors = std::max<uint32_t>(
      kWindowSectors, static_cast<uint32_t>((lastByte + sectorSize - 1) / sectorSize - firstSector));
  window_.resize(static_cast<size_t>(sectors) * sectorSize);
  windowFirst_ = firstSector * sectorSize;
  windowBytes_ = window_.size();
  // An offset so large that the sector number overflows lies past any disk: zeros.
  if (start_ > UINT64_MAX - firstSector)
    std::fill(window_.begin(), window_.end(), 0);
  else
    disk_.ReadSectors(start_ + firstSector, sectors, window_.data());
  return window_.data() + (offset - windowFirst_);
}

}  // namespace carving
