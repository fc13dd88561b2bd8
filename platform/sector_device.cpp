#include "platform/sector_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>

#include "platform/image_container.h"
#include "platform/win32_error.h"

namespace zr {

void AlignedFree::operator()(uint8_t* bytes) const { std::free(bytes); }

AlignedBytes AllocateAligned(size_t count) {
  void* memory = nullptr;
  if (posix_memalign(&memory, kDirectAlignment, count == 0 ? kDirectAlignment : count) != 0) return nullptr;
  return AlignedBytes(static_cast<uint8_t*>(memory));
}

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
  ~FileDevice() override {
    if (ahead_) {
      {
        std::lock_guard<std::mutex> lock(ahead_->mutex);
        ahead_->stop = true;
      }
      ahead_->changed.notify_all();
      ahead_->thread.join();
    }
    {
      std::lock_guard<std::mutex> lock(prefetchMutex_);
      stopping_ = true;
    }
    prefetchReady_.notify_one();
    if (prefetchThread_.joinable()) prefetchThread_.join();
    if (bufferedFd_ >= 0) ::close(bufferedFd_);
    ::close(fd_);
  }

  DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) override {
    if (offset > kMaxFileOffset || byteCount > kMaxFileOffset - offset)
      return {win32::kNegativeSeek, true};
    if (byteCount == 0) return {};
    auto* out = static_cast<uint8_t*>(buffer);
    if (ahead_ && TakeReadAhead(out, byteCount, offset)) return {};
    if (!direct_) return ReadFully(fd_, out, byteCount, offset);
    // O_DIRECT wants the memory, the offset and the length aligned. Callers
    // hand us arbitrary buffers, so unaligned requests go through an aligned
    // bounce buffer.
    const uint64_t align = kDirectAlignment;
    // A direct read of the source's last block fills the whole block, zeros
    // past the end included; the bounce buffer keeps the caller's tail as it
    // was.
    if (offset % align == 0 && byteCount % align == 0 && reinterpret_cast<uintptr_t>(out) % align == 0 &&
        offset + byteCount <= size_)
      return ReadFully(fd_, out, byteCount, offset, nullptr, true);
    return ReadThroughBounce(out, byteCount, offset);
  }

  uint64_t SizeInBytes() const override { return size_; }
  uint32_t LogicalSectorSize() const override { return sectorSize_; }

  void Prefetch(uint64_t offset, uint64_t length) override {
    if (length == 0 || offset > kMaxFileOffset || length > kMaxFileOffset - offset) return;
    if (direct_)
      ReadAhead(offset, length);
    else
      Advise(offset, length);
  }

  void AdviseSequential() override {
    if (!direct_) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  bool KnownHole(uint64_t offset, uint64_t length) override {
    if (length == 0 || offset > kMaxFileOffset || length > kMaxFileOffset - offset || offset + length > size_) return false;
    // The next stored byte at or after offset: past the range (or none at
    // all: ENXIO) means the range is a hole. A block device, or a file
    // system without the call, answers the offset itself.
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) return errno == ENXIO;
    return static_cast<uint64_t>(data) >= offset + length;
  }

 private:
  // Without the page cache nothing reads ahead for us: a background thread
  // reads the hinted ranges, one after the other, so the device stays busy
  // while the caller handles the previous piece. Two ranges may wait: the
  // next one and the one after it. Only whole aligned ranges up to
  // kReadAheadBytes are taken; a range that fails or comes back short is
  // simply read again by ReadAt, so the caller sees the error (and its
  // fallback) exactly as without the hint.
  void ReadAhead(uint64_t offset, uint64_t length) {
    if (length > kReadAheadBytes || offset % kDirectAlignment != 0 || length % kDirectAlignment != 0) return;
    const auto byteCount = static_cast<uint32_t>(length);
    if (!ahead_) {
      auto ahead = std::make_unique<Ahead>();
      for (Slot& slot : ahead->slots) {
        slot.buffer = AllocateAligned(kReadAheadBytes);
        if (!slot.buffer) return;
      }
      ahead_ = std::move(ahead);
      ahead_->thread = std::thread([this] { RunReadAhead(); });
    }
    Ahead& ahead = *ahead_;
    std::lock_guard<std::mutex> lock(ahead.mutex);
    Slot* chosen = nullptr;
    for (Slot& slot : ahead.slots) {
      if (slot.state != Slot::Idle && slot.offset == offset && slot.count == byteCount) return;  // hinted already
      if (slot.state == Slot::Idle || slot.state == Slot::Failed) chosen = &slot;
    }
    // Pieces are taken in order, so a finished range older than the last
    // hint is one its reader gave up on (a failed or stopped file).
    if (!chosen)
      for (Slot& slot : ahead.slots)
        if (slot.state == Slot::Ready && slot.serial != ahead.serial) chosen = &slot;
    if (!chosen) return;
    chosen->offset = offset;
    chosen->count = byteCount;
    chosen->serial = ++ahead.serial;
    chosen->state = Slot::Wanted;
    ahead.changed.notify_all();
  }

  // Through the page cache: posix_fadvise starts the reads but can block for
  // milliseconds while the device queue is full; a helper thread takes that
  // wait, so the caller goes on at once.
  void Advise(uint64_t offset, uint64_t length) {
    std::lock_guard<std::mutex> lock(prefetchMutex_);
    if (prefetchQueue_.size() >= kMaxQueuedHints) return;  // far behind: a hint may be dropped
    prefetchQueue_.emplace_back(offset, length);
    if (!prefetchThread_.joinable()) prefetchThread_ = std::thread([this] { PrefetchLoop(); });
    prefetchReady_.notify_one();
  }

  static constexpr uint32_t kReadAheadBytes = 1 << 20;

  struct Slot {
    enum State : uint8_t { Idle, Wanted, Reading, Ready, Failed } state = Idle;
    uint64_t offset = 0;
    uint32_t count = 0;
    uint64_t serial = 0;  // order of the hints
    AlignedBytes buffer;
  };
  struct Ahead {
    Slot slots[2];
    uint64_t serial = 0;  // of the last hint
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    std::thread thread;
  };

  void RunReadAhead() {
    Ahead& ahead = *ahead_;
    std::unique_lock<std::mutex> lock(ahead.mutex);
    for (;;) {
      Slot* next = nullptr;
      ahead.changed.wait(lock, [&] {
        next = nullptr;
        for (Slot& slot : ahead.slots)
          if (slot.state == Slot::Wanted && (!next || slot.serial < next->serial)) next = &slot;
        return ahead.stop || next;
      });
      if (ahead.stop) return;
      next->state = Slot::Reading;
      const uint64_t offset = next->offset;
      const uint32_t count = next->count;
      lock.unlock();
      size_t got = 0;
      const DeviceReadResult result = ReadFully(fd_, next->buffer.get(), count, offset, &got, true);
      lock.lock();
      next->state = result.error == 0 && got == count ? Slot::Ready : Slot::Failed;
      ahead.changed.notify_all();
    }
  }

  // Copies a read-ahead of exactly this range; false when there is none
  // (or it failed), and ReadAt reads as usual.
  bool TakeReadAhead(uint8_t* out, uint32_t byteCount, uint64_t offset) {
    Ahead& ahead = *ahead_;
    std::unique_lock<std::mutex> lock(ahead.mutex);
    Slot* found = nullptr;
    for (Slot& slot : ahead.slots)
      if (slot.state != Slot::Idle && slot.offset == offset && slot.count == byteCount) found = &slot;
    if (!found) return false;
    ahead.changed.wait(lock, [&] { return found->state != Slot::Wanted && found->state != Slot::Reading; });
    const bool ready = found->state == Slot::Ready;
    if (ready) std::memcpy(out, found->buffer.get(), byteCount);
    found->state = Slot::Idle;
    return ready;
  }

  static constexpr uint64_t kBounceBytes = 1 << 20;

  DeviceReadResult ReadThroughBounce(uint8_t* out, uint32_t byteCount, uint64_t offset) {
    if (!bounce_) {
      bounce_ = AllocateAligned(kBounceBytes);
      if (!bounce_) return {win32::kNotEnoughMemory, false};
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
      if (result.error == win32::kIoDevice && (windowStart < offset || windowStart + windowLength > end)) {
        // The window failed whole, but a bad sector of it may lie outside
        // the request (one inode of a block, say): the request's part of the
        // window is read again alone, in the source's own sectors.
        const uint64_t partEnd = std::min<uint64_t>(end, windowStart + windowLength);
        result = ReadPartAlone(out + (position - offset), partEnd - position, position);
        if (result.error != 0) return result;
        position = partEnd;
        continue;
      }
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

  // [offset, offset + count) one logical sector at a time: direct where the
  // source takes reads of that size, else through the page cache.
  DeviceReadResult ReadPartAlone(uint8_t* out, uint64_t count, uint64_t offset) {
    const uint64_t unit = std::max<uint32_t>(sectorSize_, 512);
    for (uint64_t at = offset / unit * unit; at < offset + count; at += unit) {
      size_t got = 0;
      DeviceReadResult result = ReadFully(fd_, bounce_.get(), unit, at, &got, true);
      if (result.error == win32::kInvalidParameter) {
        if (bufferedFd_ < 0) bufferedFd_ = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
        if (bufferedFd_ < 0) return result;
        result = ReadFully(bufferedFd_, bounce_.get(), unit, at, &got);
      }
      if (result.error != 0) return result;
      const uint64_t from = std::max(at, offset), to = std::min({at + got, offset + count});
      if (to > from) std::memcpy(out + (from - offset), bounce_.get() + (from - at), to - from);
      if (got < unit) break;  // the source ended here
    }
    return {};
  }

  static constexpr size_t kMaxQueuedHints = 65536;

  void PrefetchLoop() {
    std::unique_lock<std::mutex> lock(prefetchMutex_);
    for (;;) {
      prefetchReady_.wait(lock, [this] { return stopping_ || !prefetchQueue_.empty(); });
      if (stopping_) return;
      const auto [offset, length] = prefetchQueue_.front();
      prefetchQueue_.pop_front();
      lock.unlock();
      ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
      lock.lock();
    }
  }

  int fd_;
  uint64_t size_;
  uint32_t sectorSize_;
  bool direct_;
  AlignedBytes bounce_;
  int bufferedFd_ = -1;  // the same source without O_DIRECT, for single-sector retries
  size_t lastCount_ = 0;
  std::unique_ptr<Ahead> ahead_;  // started by the first ReadAhead

  std::mutex prefetchMutex_;
  std::condition_variable prefetchReady_;
  std::deque<std::pair<uint64_t, uint64_t>> prefetchQueue_;
  bool stopping_ = false;
  std::thread prefetchThread_;
};

}  // namespace

namespace {

// The container a regular file holds, from its first 512 bytes and its last
// 512: two reads once per open, through a descriptor of its own (the source's
// may be a direct one, which takes no small reads).
ContainerKind ProbeContainer(const std::string& path, uint64_t size) {
  if (size < 512) return ContainerKind::None;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ContainerKind::None;
  uint8_t head[512] = {}, tail[512] = {};
  size_t headCount = 0, tailCount = 0;
  ReadFully(fd, head, sizeof head, 0, &headCount);
  ReadFully(fd, tail, sizeof tail, size - sizeof tail, &tailCount);
  ::close(fd);
  return RecogniseContainer(std::span<const uint8_t>(head, headCount), std::span<const uint8_t>(tail, tailCount));
}

}  // namespace

std::unique_ptr<SectorDevice> OpenSectorDevice(const std::string& path, OpenMode mode,
                                               uint32_t& error, int* systemError, std::string* reason) {
  error = 0;
  if (reason) reason->clear();
  auto fail = [&](int number) {
    error = win32::FromErrno(number);
    if (systemError) *systemError = number;
  };
  int flags = O_RDONLY | O_CLOEXEC;
  bool direct = false;
  int fd = -1;
  if (mode == OpenMode::Unbuffered) {
    fd = ::open(path.c_str(), flags | O_DIRECT);
    direct = fd >= 0;
  }
  if (fd < 0) fd = ::open(path.c_str(), flags);  // file systems without O_DIRECT
  if (fd < 0) {
    fail(errno);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    fail(errno);
    ::close(fd);
    return nullptr;
  }
  uint64_t size = 0;
  uint32_t sectorSize = 512;
  if (S_ISBLK(info.st_mode)) {
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      fail(errno);
      ::close(fd);
      return nullptr;
    }
    int logical = 0;
    if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical >= 512 && logical <= 65536)
      sectorSize = static_cast<uint32_t>(logical);
  } else if (S_ISREG(info.st_mode)) {
    size = static_cast<uint64_t>(info.st_size);
    if (const ContainerKind kind = ProbeContainer(path, size); kind != ContainerKind::None) {
      ::close(fd);
      return OpenContainerDevice(kind, path, error, systemError, reason);
    }
  } else {
    ::close(fd);
    error = S_ISDIR(info.st_mode) ? win32::kAccessDenied : win32::kInvalidFunction;
    if (systemError) *systemError = S_ISDIR(info.st_mode) ? EISDIR : ENOTBLK;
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
  if (++readCount_ > failAfter_) return {failAfterError_, false};
  const uint64_t first = offset / sectorSize_;
  const uint64_t last = byteCount == 0 ? first : (offset + byteCount - 1) / sectorSize_;
  if (last >= positionFailFrom_ && first >= positionFailFrom_) return {positionError_, true};
  for (auto it = failing_.lower_bound(first); it != failing_.end() && it->first <= last; ++it) {
    auto transient = transient_.find(it->first);
    if (transient == transient_.end()) return {it->second, false};
    const uint32_t error = it->second;
    if (--transient->second == 0) {
      transient_.erase(transient);
      failing_.erase(it);
    }
    return {error, false};
  }
  return inner_->ReadAt(buffer, byteCount, offset);
}

}  // namespace zr
