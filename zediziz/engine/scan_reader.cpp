#include "zediziz/engine/scan_reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace zz {

ScanReader::ScanReader(CarveDisk& disk, uint32_t blockSectors, uint32_t blocksPerStretch, uint32_t stretches)
    : disk_(disk),
      sectorSize_(disk.SectorSize()),
      totalSectors_(disk.TotalSectors()),
      blockSectors_(blockSectors),
      stretchSectors_(uint64_t{blockSectors} * std::max<uint32_t>(blocksPerStretch, 1)) {
  stretches = std::max<uint32_t>(stretches, 2);
  const size_t bytes = static_cast<size_t>((stretchSectors_ + 1) * sectorSize_);
  for (uint32_t i = 0; i < stretches; ++i) {
    auto stretch = std::make_unique<Stretch>();
    stretch->buffer.reset(new uint8_t[bytes]);
    free_.push_back(std::move(stretch));
  }
  try {
    thread_ = std::thread([this] { ReadAhead(); });
  } catch (const std::system_error&) {
    // No second thread: Block reads each stretch itself.
  }
}

ScanReader::~ScanReader() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ScanReader::Covers(const Stretch& stretch, uint64_t first) const {
  // The block and its spare sector must lie in the stretch, and the block
  // must lie before anything that was not read because the disk went away.
  return first >= stretch.first && first + blockSectors_ + 1 <= stretch.first + stretchSectors_ + 1 &&
         first + blockSectors_ <= stretch.disconnectedAt;
}

void ScanReader::Fill(Stretch& stretch, uint64_t first) {
  stretch.first = first;
  stretch.disconnectedAt = UINT64_MAX;
  stretch.disconnectError = 0;
  const uint64_t sectors = stretchSectors_ + 1;
  uint8_t* out = stretch.buffer.get();
  try {
    if (disk_.ReadSectors(first, static_cast<uint32_t>(sectors), out) == 0) return;
  } catch (const DiskDisconnected&) {
    // Which block the disk went away in is found out below.
  }
  // One unreadable sector should cost its own block, not the whole stretch.
  for (uint64_t at = 0; at < sectors; at += blockSectors_) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(blockSectors_, sectors - at));
    try {
      disk_.ReadSectors(first + at, count, out + at * sectorSize_);
    } catch (const DiskDisconnected& gone) {
      stretch.disconnectedAt = first + at;
      stretch.disconnectError = gone.error;
      std::memset(out + at * sectorSize_, 0, static_cast<size_t>((sectors - at) * sectorSize_));
      return;
    }
  }
}

void ScanReader::Release(std::unique_ptr<Stretch> stretch) { free_.push_back(std::move(stretch)); }

void ScanReader::Restart(uint64_t first) {
  ++generation_;
  while (!ready_.empty()) {
    Release(std::move(ready_.front()));
    ready_.pop_front();
  }
  nextRead_ = first;
  inFlight_ = UINT64_MAX;
  halted_ = first >= totalSectors_;
  changed_.notify_all();
}

const uint8_t* ScanReader::Block(uint64_t first) {
  if (current_ && Covers(*current_, first)) return current_->buffer.get() + (first - current_->first) * sectorSize_;
  if (!ReadsAhead()) {
    if (!current_) {
      current_ = std::move(free_.back());
      free_.pop_back();
    }
    Fill(*current_, first);
    if (current_->disconnectedAt == first) throw DiskDisconnected{current_->disconnectError};
    return current_->buffer.get();
  }

  std::unique_lock<std::mutex> hold(lock_);
  if (current_) {
    Release(std::move(current_));
    changed_.notify_all();
  }
  for (;;) {
    while (!ready_.empty()) {
      Stretch& next = *ready_.front();
      if (next.first > first) break;
      const bool covers = Covers(next, first);
      if (covers || next.disconnectedAt == first) {
        current_ = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        if (!covers) throw DiskDisconnected{current_->disconnectError};
        return current_->buffer.get() + (first - current_->first) * sectorSize_;
      }
      // Wholly behind the block (the scan jumped past it).
      Release(std::move(ready_.front()));
      ready_.pop_front();
      changed_.notify_all();
    }
    if (ready_.empty()) {
      // Wait for the stretch being read, or the one to be read next, when it will hold the block.
      const uint64_t coming = inFlight_ != UINT64_MAX ? inFlight_ : halted_ ? UINT64_MAX : nextRead_;
      if (coming != UINT64_MAX && coming <= first && first + blockSectors_ <= coming + stretchSectors_) {
        changed_.wait(hold);
        continue;
      }
    }
    Restart(first);
  }
}

void ScanReader::ReadAhead() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stopping_ || (!halted_ && !free_.empty()); });
    if (stopping_) return;
    std::unique_ptr<Stretch> stretch = std::move(free_.back());
    free_.pop_back();
    const uint64_t first = nextRead_;
    const uint64_t generation = generation_;
    inFlight_ = first;
    nextRead_ += stretchSectors_;
    if (nextRead_ >= totalSectors_) halted_ = true;
    hold.unlock();
    Fill(*stretch, first);
    hold.lock();
    if (generation != generation_) {
      Release(std::move(stretch));  // the scan jumped elsewhere meanwhile
    } else {
      inFlight_ = UINT64_MAX;
      // Past a disk that went away there is nothing to read ahead.
      if (stretch->disconnectedAt != UINT64_MAX) halted_ = true;
      ready_.push_back(std::move(stretch));
    }
    changed_.notify_all();
  }
}

}  // namespace zz
