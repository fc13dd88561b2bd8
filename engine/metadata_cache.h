// A small cache of large aligned areas of a volume for reading metadata:
// a directory's inodes and blocks lie close together, so one read of an area
// serves many requests. Shared by the readers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class CPartition;

class MetadataCache {
 public:
  // `areaBytes`: the size of each cached area (a multiple of the volume's
  // block size); `areas`: how many are kept (least recently used goes).
  MetadataCache(CPartition& volume, uint32_t areaBytes, uint32_t areas = 32);

  // The cached bytes [offset, offset + length) of the volume, read when
  // missing; null when the range crosses an area boundary or its area could
  // not be read through. Valid until the next call.
  const uint8_t* Peek(uint64_t offset, uint32_t length);
  // Copies [offset, offset + length) into `out`. Where the area could not be
  // read through, the request alone is read again, sector by sector, so only
  // what it touches is lost; false when none of it could be read.
  bool Read(uint8_t* out, uint32_t length, uint64_t offset);
  void Clear();

  // Called with the bytes read from the disk so far, after each area read
  // (the read-ahead keeps its distance to it).
  std::function<void(uint64_t)> onAreaRead;

 private:
  struct Area {
    uint64_t offset = ~uint64_t(0);
    std::vector<uint8_t> bytes;
    bool ok = false;
    bool lossy = false;  // read through, with unreadable sectors zero-filled
    uint64_t lastUse = 0;
  };
  Area* Load(uint64_t offset, uint32_t length);
  bool ReadAround(uint8_t* out, uint32_t length, uint64_t offset);

  CPartition& volume_;
  uint32_t areaBytes_;
  std::vector<Area> areas_;
  uint64_t clock_ = 0;
  size_t last_ = 0;
  uint64_t bytesRead_ = 0;
};
