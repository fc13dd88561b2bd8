/*
 * Turns reads of fragmented files into sector reads. FileView splits a logical range at fragment
 * boundaries and passes each piece to DiskBytes, which splits it again at 64 KiB window boundaries
 * and copies from cached windows. Views built on one DiskBytes share its windows, so overlapping
 * layouts reuse sectors already read.
 */
#include "carving/fragments/file_view.h"

#include <algorithm>
#include <cstring>

namespace carving::fragments {

DiskBytes::DiskBytes(CarveDisk& disk)
    : disk_(disk), size_(disk.TotalSectors() * static_cast<uint64_t>(disk.SectorSize())) {}

// The pointer holds only until a later call refills that window, so Read copies before asking
// again.
const uint8_t* DiskBytes::WindowAt(uint64_t alignedOffset) {
  Window* oldest = &windows_[0];
  for (Window& w : windows_) {
    if (w.first == alignedOffset) {
      w.used = ++tick_;
      return w.bytes.data();
    }
    // Unfilled windows have tick 0, so they are taken before a filled one is evicted.
    if (w.used < oldest->used) oldest = &w;
  }
  const uint32_t sectorSize = disk_.SectorSize();
  oldest->bytes.resize(kWindowBytes);
  // Read errors leave zeros, as the carver's own reads do.
  disk_.ReadSectors(alignedOffset / sectorSize, kWindowBytes / sectorSize, oldest->bytes.data());
  oldest->first = alignedOffset;
  oldest->used = ++tick_;
  return oldest->bytes.data();
}

size_t DiskBytes::Read(uint64_t offset, size_t count, uint8_t* out) {
  if (offset >= size_) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  size_t done = 0;
  while (done < count) {
    const uint64_t at = offset + done;
    const uint64_t first = at - at % kWindowBytes;
    const uint8_t* w = WindowAt(first);
    // With offset 65000 and count 1000, the first piece is 536 bytes and the next window gives
    // 464.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - done, first + kWindowBytes - at));
    std::memcpy(out + done, w + (at - first), piece);
    done += piece;
  }
  return count;
}

FileView::FileView(DiskBytes& disk, std::vector<Fragment> fragments) : disk_(disk), fragments_(std::move(fragments)) {
  for (Fragment& f : fragments_) {
    // A fragment cannot reach past the disk end.
    if (f.offset >= disk.Size()) f.length = 0;
    else f.length = std::min(f.length, disk.Size() - f.offset);
    // Lengths 4096, 0, 8192 give starts 0, 4096, 4096; looking up 4096 lands on the third, past
    // the empty one.
    starts_.push_back(size_);
    size_ += f.length;
  }
}

size_t FileView::Read(uint64_t logical, size_t count, uint8_t* out) {
  if (logical >= size_) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - logical));
  // The fragment holding the offset: the last that starts at or before it.
  size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), logical) - starts_.begin()) - 1;
  size_t done = 0;
  while (done < count && i < fragments_.size()) {
    const uint64_t at = logical + done;
    const uint64_t within = at - starts_[i];
    if (within >= fragments_[i].length) {
      ++i;
      continue;
    }
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - done, fragments_[i].length - within));
    const size_t got = disk_.Read(fragments_[i].offset + within, piece, out + done);
    done += got;
    // Going on would leave a hole in out, and the count returned must be contiguous.
    if (got < piece) break;
  }
  return done;
}

}  // namespace carving::fragments
