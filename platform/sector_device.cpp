#include "platform/sector_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win32_error.h"

namespace zr {
namespace {

constexpr uint64_t kMaxFileOffset = static_cast<uint64_t>(INT64_MAX);

// pread until the request is filled or the source ends; short reads at the
// end of the source are success.
// With direct I/O a short read only happens at the end of the source, and a
// retry from the unaligned position would fail, so direct reads stop there.
DeviceReadResult ReadFully(int fd, uint8_t* out, size_t count, uint64_t offset,
                           size_t* transferred = nullptr, bool direct = false) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return {win32::FromErrno(errno), false};
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
    if (direct && done < count) break;
  }
  if (transferred) *transferred = done;
  return {};
}

class FileDevice final : public SectorDevice {
 public:
  FileDevice(int fd, uint64_t size, uint32_t sectorSize, bool direct)
      : fd_(fd), size_(size), sectorSize_(sectorSize), direct_(direct) {}
  ~FileDevice() override { ::close(fd_); }

  DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) override {
    if (offset > kMaxFileOffset || byteCount > kMaxFileOffset - offset)
      return {win32::kNegativeSeek, true};
    if (byteCount == 0) return {};
    auto* out = static_cast<uint8_t*>(buffer);
    if (!direct_) return ReadFully(fd_, out, byteCount, offset);
    // O_DIRECT wants the memory, the offset and the length aligned. Callers
    // hand us arbitrary buffers, so unaligned requests go through an aligned
    // bounce buffer.
    const uint64_t align = kDirectAlignment;
    if (offset % align == 0 && byteCount % align == 0 &&
        reinterpret_cast<uintptr_t>(out) % align == 0)
      return ReadFully(fd_, out, byteCount, offset, nullptr, true);
    return ReadThroughBounce(out, byteCount, offset);
  }

  uint64_t SizeInBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return sectorSize_; }

  void AdviseSequential() override {
    if (!direct_) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }

 private:
  static constexpr uint64_t kDirectAlignment = 4096;
  static constexpr uint64_t kBounceBytes = 1 << 20;

  DeviceReadResult ReadThroughBounce(uint8_t* out, uint32_t byteCount, uint64_t offset) {
    if (!bounce_) {
      void* memory = nullptr;
      if (posix_memalign(&memory, kDirectAlignment, kBounceBytes) != 0)
        return {win32::kNotEnoughMemory, false};
      bounce_.reset(static_cast<uint8_t*>(memory));
    }
    uint64_t position = offset;
    const uint64_t end = offset + byteCount;
    while (position < end) {
      const uint64_t windowStart = position - position % kDirectAlignment;
      const uint64_t wanted = std::min<uint64_t>(kBounceBytes, end - windowStart);
      const uint64_t windowLength = (wanted + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
      // Past the end of the source a direct read comes back short; only what
      // really arrived is copied.
      DeviceReadResult result = ReadFully(fd_, bounce_.get(), windowLength, windowStart, &lastCount_, true);
      if (result.error != 0) return result;
      const uint64_t usable = std::min<uint64_t>(lastCount_, end - windowStart);
      if (usable > position - windowStart)
        std::memcpy(out + (position - offset), bounce_.get() + (position - windowStart),
                    usable - (position - windowStart));
      if (lastCount_ < windowLength) break;  // the source ended in this window
      position = windowStart + windowLength;
    }
    return {};
  }

  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  int fd_;
  uint64_t size_;
  uint32_t sectorSize_;
  bool direct_;
  std::unique_ptr<uint8_t, FreeDeleter> bounce_;
  size_t lastCount_ = 0;
};

}  // namespace

std::unique_ptr<SectorDevice> OpenSectorDevice(const std::string& path, OpenMode mode,
                                               uint32_t& error) {
  error = 0;
  int flags = O_RDONLY | O_CLOEXEC;
  bool direct = false;
  int fd = -1;
  if (mode == OpenMode::Unbuffered) {
    fd = ::open(path.c_str(), flags | O_DIRECT);
    direct = fd >= 0;
  }
  if (fd < 0) fd = ::open(path.c_str(), flags);  // file systems without O_DIRECT
  if (fd < 0) {
    error = win32::FromErrno(errno);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = win32::FromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  uint64_t size = 0;
  uint32_t sectorSize = 512;
  if (S_ISBLK(info.st_mode)) {
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      error = win32::FromErrno(errno);
      ::close(fd);
      return nullptr;
    }
    int logical = 0;
    if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical >= 512 && logical <= 65536)
      sectorSize = static_cast<uint32_t>(logical);
  } else if (S_ISREG(info.st_mode)) {
    size = static_cast<uint64_t>(info.st_size);
  } else {
    ::close(fd);
    error = S_ISDIR(info.st_mode) ? win32::kAccessDenied : win32::kInvalidFunction;
    return nullptr;
  }
  return std::make_unique<FileDevice>(fd, size, sectorSize, direct);
}

DeviceReadResult MemoryDevice::ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) {
  if (offset > kMaxFileOffset) return {win32::kNegativeSeek, true};
  if (offset >= bytes_.size()) return {};
  const uint64_t available = std::min<uint64_t>(byteCount, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, available);
  return {};
}

DeviceReadResult FaultInjectingDevice::ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) {
  ++readCount_;
  const uint64_t first = offset / sectorSize_;
  const uint64_t last = byteCount == 0 ? first : (offset + byteCount - 1) / sectorSize_;
  if (last >= positionFailFrom_ && first >= positionFailFrom_) return {positionError_, true};
  for (auto it = failing_.lower_bound(first); it != failing_.end() && it->first <= last; ++it)
    return {it->second, false};
  return inner_->ReadAt(buffer, byteCount, offset);
}

}  // namespace zr
