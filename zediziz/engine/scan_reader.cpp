#include "zediziz/engine/scan_reader.h"

#include <algorithm>
#include <cstring>

namespace zz {

ScanReader::ScanReader(CarveDisk& disk, uint32_t blockSectors, uint32_t blocksPerStretch)
    : disk_(disk),
      sectorSize_(disk.SectorSize()),
      blockSectors_(blockSectors),
      pageSectors_(std::max<uint32_t>(kPage / std::max<uint32_t>(disk.SectorSize(), 1), 1)),
      // Room for the blocks and their spare sector even when the stretch
      // starts up to a page before the block that asked for it.
      stretchSectors_((uint64_t{blockSectors} * std::max<uint32_t>(blocksPerStretch, 1) + pageSectors_ +
                       pageSectors_ - 1) /
                      pageSectors_ * pageSectors_) {
  buffer_.reset(new (std::align_val_t{kPage}) uint8_t[stretchSectors_ * sectorSize_]);
}

bool ScanReader::Covers(uint64_t first) const {
  // The block and its spare sector must lie in the stretch, and the block
  // must lie before anything that was not read because the disk went away.
  return first_ != UINT64_MAX && first >= first_ && first + blockSectors_ + 1 <= first_ + stretchSectors_ &&
         first + blockSectors_ <= disconnectedAt_;
}

void ScanReader::Fill(uint64_t first) {
  disconnectedAt_ = UINT64_MAX;
  disconnectError_ = 0;
  uint8_t* out = buffer_.get();
  first_ = first / pageSectors_ * pageSectors_;
  try {
    if (disk_.ReadSectors(first_, static_cast<uint32_t>(stretchSectors_), out) == 0) return;
  } catch (const DiskDisconnected&) {
    // Which block the disk went away in is found out below.
  }
  // One unreadable sector should cost its own block, not the whole stretch:
  // read again block by block from the block that asked.
  first_ = first;
  for (uint64_t at = 0; at < stretchSectors_; at += blockSectors_) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(blockSectors_, stretchSectors_ - at));
    try {
      disk_.ReadSectors(first + at, count, out + at * sectorSize_);
    } catch (const DiskDisconnected& gone) {
      disconnectedAt_ = first + at;
      disconnectError_ = gone.error;
      std::memset(out + at * sectorSize_, 0, static_cast<size_t>((stretchSectors_ - at) * sectorSize_));
      return;
    }
  }
}

const uint8_t* ScanReader::Block(uint64_t first) {
  if (!Covers(first)) {
    Fill(first);
    if (disconnectedAt_ == first) throw DiskDisconnected{disconnectError_};
  }
  return buffer_.get() + (first - first_) * sectorSize_;
}

}  // namespace zz
