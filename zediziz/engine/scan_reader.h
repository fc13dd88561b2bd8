// Feeds the whole-disk scan its 63-sector blocks. The disk is read in long
// stretches of whole blocks on a second thread, a few stretches ahead, so
// that reading the next part of the disk overlaps probing this one. Image
// files are mapped instead of copied where the platform allows it.
//
// What the scan sees is the same as reading each block on its own: a block
// whose read fails is zeros, and a block that cannot be read because the
// disk went away ends the scan when the scan reaches it, not before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zediziz/engine/carve_disk.h"

namespace zz {

class ScanReader {
 public:
  // A stretch holds blocksPerStretch blocks of blockSectors sectors and one
  // spare sector behind them; stretches of them are in use at once (the
  // one being probed and those read ahead).
  ScanReader(CarveDisk& disk, uint32_t blockSectors, uint32_t blocksPerStretch, uint32_t stretches);
  ~ScanReader();
  ScanReader(const ScanReader&) = delete;
  ScanReader& operator=(const ScanReader&) = delete;

  // The bytes of the block starting at sector first and of the one sector
  // after it, zeros past the disk end; valid until the next call. Blocks
  // are asked for in rising order. Throws DiskDisconnected when the block
  // could not be read because the disk went away.
  const uint8_t* Block(uint64_t first);

  // false when the read-ahead thread could not be started: every stretch
  // is then read on the caller's thread.
  bool ReadsAhead() const { return thread_.joinable(); }

 private:
  struct Stretch {
    uint64_t first = 0;
    uint64_t generation = 0;
    std::unique_ptr<uint8_t[]> buffer;
    // First block the disk could not give because it went away; nothing
    // from there on was read.
    uint64_t disconnectedAt = UINT64_MAX;
    uint32_t disconnectError = 0;
  };

  void Fill(Stretch& stretch, uint64_t first);
  bool Covers(const Stretch& stretch, uint64_t first) const;
  void Release(std::unique_ptr<Stretch> stretch);
  void Restart(uint64_t first);
  void ReadAhead();

  CarveDisk& disk_;
  const uint32_t sectorSize_;
  const uint64_t totalSectors_;
  const uint32_t blockSectors_;
  const uint64_t stretchSectors_;  // whole blocks; the spare sector comes on top
  std::unique_ptr<Stretch> current_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Stretch>> free_;
  std::deque<std::unique_ptr<Stretch>> ready_;
  uint64_t generation_ = 0;
  uint64_t nextRead_ = UINT64_MAX;      // next stretch the thread will read
  uint64_t inFlight_ = UINT64_MAX;      // stretch being read right now
  bool halted_ = true;                  // nothing more to read until a restart
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zz
