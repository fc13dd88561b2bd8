// Read-only access to a disk: a block device (/dev/sdb) or a disk-image file.
// Nothing in this layer can write to a source; it is always opened O_RDONLY.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zr {

struct ContainerInfo;  // platform/image_container.h

// Outcome of one positioned read. A positioned read on Windows is two steps
// (move the file pointer, then read) and the log tells them apart, so the
// device says which of the two failed.
struct DeviceReadResult {
  uint32_t error = 0;              // engine (Win32) error number, 0 = success
  bool positioningFailed = false;  // the offset itself could not be reached
};

class SectorDevice {
 public:
  virtual ~SectorDevice() = default;

  // Reads byteCount bytes at a byte offset. A read that reaches past the end
  // of the source succeeds and leaves the rest of the buffer untouched.
  virtual DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) = 0;

  virtual uint64_t SizeInBytes() const = 0;
  // Logical sector size reported by the device (512 for image files).
  virtual uint32_t LogicalSectorSize() const = 0;

  // A hint that these bytes will be read soon, so the transfer overlaps with
  // what the caller does until then. A source read through the page cache
  // asks the operating system to fetch them; one read without it reads a
  // whole aligned range of up to 1 MiB into a buffer of its own, which the
  // ReadAt of exactly that range then takes. Never changes what ReadAt
  // returns (results and failures still come from it) and never fails;
  // sources that cannot use the hint ignore it.
  virtual void Prefetch(uint64_t /*offset*/, uint64_t /*length*/) {}
  // The caller is about to read the source from start to end once.
  virtual void AdviseSequential() {}
  // Whether these bytes are known to read as zeros without being stored (a
  // hole of a sparse image file). False when unknown: a caller that skips a
  // range for it only skips reading zeros.
  virtual bool KnownHole(uint64_t /*offset*/, uint64_t /*length*/) { return false; }
  // What the image container says about itself (E01, VMDK ...); null for a
  // device, a raw image and anything else read as it is stored.
  virtual const ContainerInfo* Container() const { return nullptr; }
};

// Reads that bypass the page cache want their memory, offset and length
// aligned to this (the largest logical sector size in common use).
inline constexpr uint32_t kDirectAlignment = 4096;

struct AlignedFree {
  void operator()(uint8_t* bytes) const;
};
using AlignedBytes = std::unique_ptr<uint8_t, AlignedFree>;
// `count` bytes aligned to kDirectAlignment; null when memory is short.
AlignedBytes AllocateAligned(size_t count);

enum class OpenMode {
  Buffered,    // ordinary read-only open
  Unbuffered,  // bypass the page cache where the file system allows it
};

// Opens a block device or an image file read-only. On failure returns null
// and sets error to the engine's error number and, when given, systemError
// to the errno behind it (ENOTBLK for something neither a block device nor
// a regular file, EISDIR for a folder). A regular file whose content is an
// image container (platform/image_container.h: recognised by its magic bytes,
// never by its name) is read through the container's library; the mode is
// then the library's. Where such a file cannot be read, reason says why in
// words (ENOTSUP in systemError), else it is left empty.
std::unique_ptr<SectorDevice> OpenSectorDevice(const std::string& path, OpenMode mode,
                                               uint32_t& error, int* systemError = nullptr,
                                               std::string* reason = nullptr);

// A disk held in memory; used by tests and by anything that wants to treat a
// byte buffer as a disk.
class MemoryDevice final : public SectorDevice {
 public:
  explicit MemoryDevice(std::vector<uint8_t> bytes, uint32_t sectorSize = 512)
      : bytes_(std::move(bytes)), sectorSize_(sectorSize) {}
  DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) override;
  uint64_t SizeInBytes() const override { return bytes_.size(); }
  uint32_t LogicalSectorSize() const override { return sectorSize_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t sectorSize_;
};

// Wraps a device and fails chosen sectors with chosen error numbers, so the
// read fallback can be exercised without a broken disk. Any read that
// touches a failing sector fails as a whole and copies nothing.
class FaultInjectingDevice final : public SectorDevice {
 public:
  FaultInjectingDevice(std::unique_ptr<SectorDevice> inner, uint32_t sectorSize = 512)
      : inner_(std::move(inner)), sectorSize_(sectorSize) {}

  void FailSector(uint64_t sector, uint32_t error) { failing_[sector] = error; }
  void FailSectors(uint64_t first, uint64_t count, uint32_t error) {
    for (uint64_t s = first; s < first + count; ++s) failing_[s] = error;
  }
  // The sector fails only the first `times` reads that touch it (a
  // transient error).
  void FailSectorTimes(uint64_t sector, uint32_t error, uint32_t times) {
    failing_[sector] = error;
    transient_[sector] = times;
  }
  // Every read after the first `reads` fails with `error` (a drive that
  // stops answering).
  void FailReadsAfter(uint64_t reads, uint32_t error) {
    failAfter_ = reads;
    failAfterError_ = error;
  }
  // Makes every positioned read at or beyond this sector fail to position.
  void FailPositioningFrom(uint64_t sector, uint32_t error) {
    positionFailFrom_ = sector;
    positionError_ = error;
  }
  uint64_t ReadCount() const { return readCount_; }

  DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) override;
  uint64_t SizeInBytes() const override { return inner_->SizeInBytes(); }
  uint32_t LogicalSectorSize() const override { return inner_->LogicalSectorSize(); }

 private:
  std::unique_ptr<SectorDevice> inner_;
  uint32_t sectorSize_;
  std::map<uint64_t, uint32_t> failing_;
  std::map<uint64_t, uint32_t> transient_;
  uint64_t failAfter_ = UINT64_MAX;
  uint32_t failAfterError_ = 0;
  uint64_t positionFailFrom_ = UINT64_MAX;
  uint32_t positionError_ = 0;
  uint64_t readCount_ = 0;
};

}  // namespace zr
