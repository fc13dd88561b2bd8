// Byte-addressed reads of the disk for the fragment search, and a file laid
// out as a list of fragments read as one run of bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "carving/carve_disk.h"
#include "carving/fragments/fragments.h"

namespace carving::fragments {

// Reads any byte range of the disk through a few cached windows, so that a
// search going back and forth between a fragment's end and a candidate
// continuation does not read the same sectors again.
class DiskBytes {
 public:
  explicit DiskBytes(CarveDisk& disk);
  uint64_t Size() const { return size_; }
  uint32_t SectorSize() const { return disk_.SectorSize(); }
  // Copies up to count bytes at offset; returns how many (short at the disk end).
  size_t Read(uint64_t offset, size_t count, uint8_t* out);

 private:
  static constexpr uint32_t kWindowBytes = 64 * 1024;
  struct Window {
    uint64_t first = UINT64_MAX;
    uint64_t used = 0;  // tick of the last use
    std::vector<uint8_t> bytes;
  };
  const uint8_t* WindowAt(uint64_t alignedOffset);

  CarveDisk& disk_;
  uint64_t size_;
  uint64_t tick_ = 0;
  std::array<Window, 6> windows_;
};

// A file as the fragments lay it out: logical offset 0 is the first
// fragment's first byte.
class FileView {
 public:
  FileView(DiskBytes& disk, std::vector<Fragment> fragments);
  uint64_t Size() const { return size_; }
  // Copies up to count bytes at a logical offset; returns how many.
  size_t Read(uint64_t logical, size_t count, uint8_t* out);
  // Reads exactly count bytes or returns false.
  bool ReadAll(uint64_t logical, size_t count, uint8_t* out) { return Read(logical, count, out) == count; }
  const std::vector<Fragment>& Fragments() const { return fragments_; }

 private:
  DiskBytes& disk_;
  std::vector<Fragment> fragments_;
  std::vector<uint64_t> starts_;  // logical offset of each fragment
  uint64_t size_ = 0;
};

}  // namespace carving::fragments
