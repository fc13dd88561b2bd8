// The save's writer thread and the output that feeds it (engine/save_worker.cpp).
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/content_output.h"
#include "engine/save_worker.h"
#include "platform/sector_device.h"
#include "platform/win32_error.h"

// Writes the output files on a thread of its own, so that reading from the
// source never waits for the destination. The reader hands over batches, not
// pieces: pieces and closes gather in a batch the writer never sees until it
// holds kBatchBytes or kBatchFiles files (or someone waits for the writer),
// and each batch costs one lock and one wake-up on either side. While the
// writer writes one batch the reader fills the next. A batch of 1 MiB keeps
// both busy on a large file; 4 MiB left the writer idle while it filled and
// measured a fifth slower. Small files share a pool buffer (each piece at an
// aligned offset, so that reads bypassing the page cache go straight into
// it); a large file streams in whole buffers, and the writer puts a file's
// consecutive pieces out in requests of up to kWriteBytes. A file's outcome
// comes back through TakeFinished once it is written, timed and closed.
// Memory stays bounded: kBuffers pool buffers, and at most kMaxQueuedFiles
// files (open descriptors) wait for their close.
class CSaver::BackgroundWriter {
 public:
  static constexpr size_t kBufferBytes = size_t(1) << 20;
  static constexpr size_t kBuffers = 16;
  static constexpr size_t kBatchBytes = size_t(1) << 20;
  static constexpr size_t kBatchFiles = 64;
  static constexpr size_t kMaxQueuedFiles = 4 * kBatchFiles;
  static constexpr size_t kWriteBytes = size_t(4) << 20;

  // What became of a file handed over with End.
  struct Finished {
    std::string path;  // for the log line
    uint64_t size = 0;  // the bytes written (set by the writer)
    bool withErrorCode = false;
    uint32_t error = 0;  // 0: written, timed and closed
    uint64_t lostSectors = 0;  // unreadable sectors zero-filled in its content
    bool mapDamaged = false;   // its size or map on disk is damage: saved as far as it could be trusted
    bool overwritten = false;  // a deleted file some of whose data units are in use again
  };

  using WriteFunction = std::function<uint32_t(int fd, const uint8_t* data, size_t count)>;
  explicit BackgroundWriter(WriteFunction write) : write_(std::move(write)), thread_([this] { Run(); }) {}
  ~BackgroundWriter() {
    std::unique_lock<std::mutex> lock(mutex_);
    HandOver(lock);  // what is gathered is still written and closed
    stop_ = true;
    lock.unlock();
    wake_.notify_all();
    thread_.join();
  }

  // Starts the pieces of a new file.
  void Begin(int fd) {
    fd_ = fd;
    ++file_;
  }

  // Room for `count` bytes in a pool buffer, once there is some; nullptr
  // when the piece is larger than a buffer or memory is short. Room not
  // committed is simply offered again by the next Reserve.
  uint8_t* Reserve(size_t count) {
    if (count > kBufferBytes) return nullptr;
    if (!gathering_.buffers.empty() && used_ + count <= kBufferBytes) return gathering_.buffers.back().get() + used_;
    // A new buffer: a full batch goes to the writer first, and so does any
    // batch before waiting, since only the writer gives buffers back.
    std::unique_lock<std::mutex> lock(mutex_);
    if (gathering_.bytes >= kBatchBytes) HandOver(lock);
    if (free_.empty() && allocated_ < kBuffers) {
      zr::AlignedBytes fresh = zr::AllocateAligned(kBufferBytes);
      if (!fresh) return nullptr;
      free_.push_back(std::move(fresh));
      ++allocated_;
    }
    if (free_.empty()) {
      HandOver(lock);
      returned_.wait(lock, [this] { return !free_.empty(); });
    }
    gathering_.buffers.push_back(std::move(free_.back()));
    free_.pop_back();
    used_ = 0;
    return gathering_.buffers.back().get();
  }

  // Adds `count` bytes of the last reservation to the current file. A write
  // that already failed in this file is reported here instead.
  uint32_t Commit(uint8_t* buffer, size_t count) {
    if (const uint32_t error = KnownError(); error != 0) return error;
    // Only the room Reserve gave last can be committed.
    if (gathering_.buffers.empty() || buffer < gathering_.buffers.back().get() ||
        buffer + count > gathering_.buffers.back().get() + kBufferBytes)
      return zr::win32::kInvalidFunction;
    gathering_.items.push_back({Item::Piece, file_, fd_, buffer, count, {}, {}});
    gathering_.bytes += count;
    // The next piece starts aligned, for reads that bypass the page cache.
    used_ = (static_cast<size_t>(buffer - gathering_.buffers.back().get()) + count + zr::kDirectAlignment - 1) /
            zr::kDirectAlignment * zr::kDirectAlignment;
    return 0;
  }

  // Adds a copy of the bytes, in pieces of at most kBufferBytes.
  uint32_t Write(const uint8_t* data, size_t count) {
    while (count > 0) {
      const size_t piece = std::min(count, kBufferBytes);
      uint8_t* buffer = Reserve(piece);
      if (!buffer) return zr::win32::kNotEnoughMemory;
      std::memcpy(buffer, data, piece);
      if (const uint32_t error = Commit(buffer, piece); error != 0) return error;
      data += piece;
      count -= piece;
    }
    return 0;
  }

  // Hands the current file over: once its pieces are out, the writer sets
  // its modification time, closes it and reports it in TakeFinished.
  void End(const struct timespec& modified, Finished finished) {
    gathering_.items.push_back({Item::Close, file_, fd_, nullptr, 0, modified, std::move(finished)});
    if (++gathering_.files >= kBatchFiles) {
      std::unique_lock<std::mutex> lock(mutex_);
      HandOver(lock);
    }
  }

  // Hands over what is gathered and waits until everything is written; the
  // current file's write error, if any (its descriptor is still the
  // caller's to close).
  uint32_t WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    HandOver(lock);
    returned_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return failedFile_.load() == file_ ? failedError_.load() : 0;
  }

  // A write found the destination full; from then on nothing more is
  // written to any file.
  bool Full() const { return full_.load(std::memory_order_acquire); }

  std::vector<Finished> TakeFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(finished_, {});
  }

  // Batches handed to the writer so far (for tests: a wake-up each).
  uint64_t Batches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
  }

 private:
  struct Item {
    enum Kind : uint8_t { Piece, Close } kind;
    uint64_t file;
    int fd;
    const uint8_t* bytes;  // in one of its batch's buffers
    size_t count;
    struct timespec modified;
    Finished finished;
  };
  struct Batch {
    std::vector<zr::AlignedBytes> buffers;  // the pieces' memory, back to the pool once written
    std::vector<Item> items;
    size_t bytes = 0;
    size_t files = 0;
  };

  // The error Commit reports: this file's write failed, or the destination
  // is full. Read without waiting for the writer: it may learn it later.
  uint32_t KnownError() const {
    if (full_.load(std::memory_order_acquire)) return zr::win32::kDiskFull;
    return failedFile_.load(std::memory_order_acquire) == file_ ? failedError_.load(std::memory_order_acquire) : 0;
  }

  // Queues the gathered batch for the writer (the lock held); waits first
  // while too many files are still open. No reservation is open here: the
  // batch takes every buffer, and the next piece starts in a fresh one.
  void HandOver(std::unique_lock<std::mutex>& lock) {
    if (gathering_.items.empty()) return;
    const size_t files = gathering_.files;
    returned_.wait(lock, [&] { return queuedFiles_ + files <= kMaxQueuedFiles; });
    queuedFiles_ += files;
    queue_.push_back(std::exchange(gathering_, {}));
    used_ = 0;
    ++batches_;
    wake_.notify_one();
  }

  // The writer thread: takes batches off the queue in order.
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;      // the writer's: a batch came, or stop
  std::condition_variable returned_;  // the reader's: buffers, files or idleness came back
  std::deque<Batch> queue_;
  std::vector<zr::AlignedBytes> free_;
  size_t allocated_ = 0;
  size_t queuedFiles_ = 0;  // handed over, not yet closed
  std::vector<Finished> finished_;
  // The last file whose write failed, and how (the error is stored first),
  // and whether the destination is full: the reader reads them without the
  // lock, at every piece.
  std::atomic<uint64_t> failedFile_{0};
  std::atomic<uint32_t> failedError_{0};
  std::atomic<bool> full_{false};
  uint64_t batches_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  // The reader's side, touched by the reading thread alone.
  Batch gathering_;
  size_t used_ = 0;  // bytes taken in gathering_'s last buffer
  uint64_t file_ = 0;  // the file being queued
  int fd_ = -1;
  WriteFunction write_;
  std::thread thread_;  // last: starts once everything above exists
};


// Hands WriteContent's pieces to the background writer, or lends it room in
// the writer's buffers to read into.
class QueuedOutput final : public ContentOutput {
 public:
  explicit QueuedOutput(CSaver::BackgroundWriter& writer) : writer_(writer) {}
  uint32_t Write(const uint8_t* data, size_t count) override { return writer_.Write(data, count); }
  uint8_t* Reserve(size_t count) override {
    reserved_ = writer_.Reserve(count);
    return reserved_;
  }
  uint32_t Commit(size_t count) override {
    if (!reserved_) return zr::win32::kInvalidFunction;
    return writer_.Commit(std::exchange(reserved_, nullptr), count);
  }

 private:
  CSaver::BackgroundWriter& writer_;
  uint8_t* reserved_ = nullptr;
};
