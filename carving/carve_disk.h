// Zediziz reads the disk itself: a sector source plus the rules for read
// errors while carving. Errors 2, 21 and 55 mean the disk has gone away and
// end the whole operation; any other read error leaves zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sector_device.h"

namespace carving {

inline constexpr const char* kDisconnectedText =
    "Source disk is disconnected.\nPlease connect the disk and restart scanning.";

// Thrown by a read when the disk has gone away; caught at the operation's boundary.
struct DiskDisconnected {
  uint32_t error;
};

class CarveDisk {
 public:
  // sectorSize 0: the device's logical sector size.
  explicit CarveDisk(std::unique_ptr<zr::SectorDevice> device, uint32_t sectorSize = 0);

  uint64_t TotalSectors() const { return totalSectors_; }
  uint32_t SectorSize() const { return sectorSize_; }

  // Reads count sectors from start into out (zero-filled first). Sectors past
  // the disk end stay zero. Throws DiskDisconnected on errors 2, 21, 55;
  // returns the error number of any other failure (the buffer keeps zeros).
  // Safe to call from several threads at once.
  uint32_t ReadSectors(uint64_t start, uint32_t count, uint8_t* out);
  void AdviseSequential() { device_->AdviseSequential(); }

  static bool IsDisconnect(uint32_t error) { return error == 2 || error == 21 || error == 55; }

 private:
  std::unique_ptr<zr::SectorDevice> device_;
  // Devices keep per-call state (a bounce buffer for direct reads, fault
  // counters in tests), so their reads are taken one at a time.
  std::mutex readLock_;
  uint32_t sectorSize_;
  uint64_t totalSectors_;
};

// What a size finder sees: the bytes from the candidate's first sector on,
// addressed by offset from that sector, read through a window of sectors so
// that walking a structure does not read the same sector twice.
class FinderInput {
 public:
  FinderInput(CarveDisk& disk, uint64_t startSector);

  // Pointer to count bytes at offset, valid until the next call; zeros past
  // the disk end. Finders ask for at most 64 sectors at a time.
  const uint8_t* At(uint64_t offset, uint32_t count);
  uint64_t StartSector() const { return start_; }
  uint32_t SectorSize() const { return disk_.SectorSize(); }
  uint64_t TotalSectors() const { return disk_.TotalSectors(); }
  // Bytes from the start to the disk end.
  uint64_t BytesToDiskEnd() const;

  static constexpr uint32_t kWindowSectors = 64;

 private:
  CarveDisk& disk_;
  uint64_t start_;
  std::vector<uint8_t> window_;
  uint64_t windowFirst_ = UINT64_MAX;  // offset of the window's first byte
  uint64_t windowBytes_ = 0;
};

}  // namespace carving
