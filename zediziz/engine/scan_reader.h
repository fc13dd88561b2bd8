// Feeds the whole-disk scan its 63-sector blocks from long stretches of the
// disk, read with one call each.
//
// What the scan sees is the same as reading each block on its own: a block
// whose read fails is zeros, and a block that cannot be read because the
// disk went away ends the scan when the scan reaches it, not before.
//
// The stretches are read on the scan's own thread. Handing them over from a
// second thread measured slower on two-core machines in both directions:
// with the page cache warm the hand-over costs more than the probe it would
// overlap, and from a cold disk the kernel's sequential read-ahead already
// keeps the device busy while the scan probes. Stretches start on page
// boundaries of the disk and land in page-aligned memory, which the
// kernel's copy out of the page cache needs to run at full speed.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "zediziz/engine/carve_disk.h"

namespace zz {

class ScanReader {
 public:
  // A stretch holds blocksPerStretch blocks of blockSectors sectors, the
  // spare sector behind them, and up to a page more.
  ScanReader(CarveDisk& disk, uint32_t blockSectors, uint32_t blocksPerStretch);
  ScanReader(const ScanReader&) = delete;
  ScanReader& operator=(const ScanReader&) = delete;

  // The bytes of the block starting at sector first and of the one sector
  // after it, zeros past the disk end; valid until the next call. Throws
  // DiskDisconnected when the block could not be read because the disk
  // went away.
  const uint8_t* Block(uint64_t first);

 private:
  struct PageFree {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPage}); }
  };
  static constexpr uint32_t kPage = 4096;

  bool Covers(uint64_t first) const;
  void Fill(uint64_t first);

  CarveDisk& disk_;
  const uint32_t sectorSize_;
  const uint32_t blockSectors_;
  const uint32_t pageSectors_;     // sectors in a page (1 for sectors of a page or more)
  const uint64_t stretchSectors_;  // whole pages, at least the blocks and their spare sector
  std::unique_ptr<uint8_t[], PageFree> buffer_;
  uint64_t first_ = UINT64_MAX;  // first sector in the buffer; none yet
  // First sector the disk could not give because it went away; nothing
  // from there on was read.
  uint64_t disconnectedAt_ = UINT64_MAX;
  uint32_t disconnectError_ = 0;
};

}  // namespace zz
