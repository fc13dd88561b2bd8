// The save's writer thread and the output that feeds it (engine/save_worker.cpp).
#pragma once

#include <sys/stat.h>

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
// source never waits for the destination: while one piece is written the
// next is read, and a file's last pieces, its time and its close are done
// while the walk already reads the next file. A file's outcome comes back
// through TakeFinished. Memory stays bounded: pieces live in a pool of
// kBuffers aligned buffers (readers read straight into them), and at most
// kMaxQueuedFiles finished files wait for their close.
class CSaver::BackgroundWriter {
 public:
  static constexpr size_t kBufferBytes = size_t(1) << 20;
  static constexpr size_t kBuffers = 16;
  static constexpr size_t kMaxQueuedFiles = 64;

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
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();  // what is queued is still written
  }

  // Starts the pieces of a new file.
  void Begin(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    ++file_;
  }

  // A pool buffer of kBufferBytes, once one is free; nullptr when the piece
  // is larger or memory is short.
  uint8_t* Reserve(size_t count) {
    if (count > kBufferBytes) return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_.empty() && allocated_ < kBuffers) {
      zr::AlignedBytes fresh = zr::AllocateAligned(kBufferBytes);
      if (!fresh) return nullptr;
      free_.push_back(std::move(fresh));
      ++allocated_;
    }
    changed_.wait(lock, [this] { return !free_.empty(); });
    zr::AlignedBytes buffer = std::move(free_.back());
    free_.pop_back();
    return buffer.release();
  }

  // Gives back a reserved buffer that was not committed.
  void Release(uint8_t* buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.emplace_back(buffer);
    changed_.notify_all();
  }

  // Queues `count` bytes of a reserved buffer for the current file. A write
  // that already failed in this file is reported here instead.
  uint32_t Commit(uint8_t* buffer, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failedFile_ == file_ || full_) {
      free_.emplace_back(buffer);
      return full_ ? zr::win32::kDiskFull : failedError_;
    }
    queue_.push_back({Item::Piece, file_, fd_, zr::AlignedBytes(buffer), count, {}, {}});
    changed_.notify_all();
    return 0;
  }

  // Queues a copy of the bytes, in pieces of at most kBufferBytes.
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
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queuedFiles_ < kMaxQueuedFiles; });
    ++queuedFiles_;
    queue_.push_back({Item::Close, file_, fd_, nullptr, 0, modified, std::move(finished)});
    changed_.notify_all();
  }

  // Waits until everything queued is written; the current file's write
  // error, if any (its descriptor is still the caller's to close).
  uint32_t WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return failedFile_ == file_ ? failedError_ : 0;
  }

  // A write found the destination full; from then on nothing more is
  // written to any file.
  bool Full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return full_;
  }

  std::vector<Finished> TakeFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(finished_, {});
  }

 private:
  struct Item {
    enum Kind : uint8_t { Piece, Close } kind;
    uint64_t file;
    int fd;
    zr::AlignedBytes bytes;
    size_t count;
    struct timespec modified;
    Finished finished;
  };

  // The writer thread: takes pieces and closes off the queue in order.
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::vector<zr::AlignedBytes> free_;
  size_t allocated_ = 0;
  size_t queuedFiles_ = 0;
  std::vector<Finished> finished_;
  uint64_t file_ = 0;  // the file being queued
  int fd_ = -1;
  uint64_t failedFile_ = 0;  // the last file whose write failed, and how
  uint32_t failedError_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  bool full_ = false;
  WriteFunction write_;
  std::thread thread_;  // last: starts once everything above exists
};


// Hands WriteContent's pieces to the background writer, or lends it the
// writer's buffers to read into.
class QueuedOutput final : public ContentOutput {
 public:
  explicit QueuedOutput(CSaver::BackgroundWriter& writer) : writer_(writer) {}
  ~QueuedOutput() override {
    if (reserved_) writer_.Release(reserved_);
  }
  uint32_t Write(const uint8_t* data, size_t count) override { return writer_.Write(data, count); }
  uint8_t* Reserve(size_t count) override {
    if (reserved_) return count <= CSaver::BackgroundWriter::kBufferBytes ? reserved_ : nullptr;
    reserved_ = writer_.Reserve(count);
    return reserved_;
  }
  uint32_t Commit(size_t count) override {
    if (!reserved_ || count > CSaver::BackgroundWriter::kBufferBytes) return zr::win32::kInvalidFunction;
    return writer_.Commit(std::exchange(reserved_, nullptr), count);
  }

 private:
  CSaver::BackgroundWriter& writer_;
  uint8_t* reserved_ = nullptr;
};
