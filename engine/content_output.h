// Where a file node's WriteContent puts the recovered data. The saver hands
// in a file descriptor of the output file, the command line its stdout,
// tests a byte vector; the readers only ever see this interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/win32_error.h"

class ContentOutput {
 public:
  virtual ~ContentOutput() = default;
  // Writes all count bytes. Returns 0 on success, else the engine (Win32)
  // error number; a short write is retried until everything is out.
  virtual uint32_t Write(const uint8_t* data, size_t count) = 0;

  // For readers that can read straight into the output's own memory and so
  // save a copy: a buffer of at least `count` bytes, aligned for reads that
  // bypass the page cache (zr::kDirectAlignment), to be filled and handed
  // back with Commit. nullptr when the output has no such buffer (the
  // default) or the piece is larger than its buffers: the reader then uses
  // Write. May wait until the output has room.
  virtual uint8_t* Reserve(size_t /*count*/) { return nullptr; }
  // Writes the first `count` bytes of the reserved buffer (count at most
  // what was reserved); returns like Write.
  virtual uint32_t Commit(size_t /*count*/) { return zr::win32::kInvalidFunction; }
  // A preview's output: the copy shows no progress for it.
  virtual bool IsPreview() const { return false; }
};

// Writes to an open file descriptor (not owned, not closed).
class FileDescriptorOutput final : public ContentOutput {
 public:
  explicit FileDescriptorOutput(int fd) : fd_(fd) {}
  uint32_t Write(const uint8_t* data, size_t count) override;
  int Descriptor() const { return fd_; }
  // The errno of the write that failed (0 while none did), for messages in
  // the system's words.
  int LastErrno() const { return lastErrno_; }

 private:
  int fd_;
  int lastErrno_ = 0;
};

// Appends to a byte vector.
class MemoryOutput final : public ContentOutput {
 public:
  uint32_t Write(const uint8_t* data, size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return 0;
  }
  std::vector<uint8_t> bytes;
};

// Hands every piece to a function (0 = accepted, else an error number).
class CallbackOutput final : public ContentOutput {
 public:
  explicit CallbackOutput(std::function<uint32_t(const uint8_t*, size_t)> write) : write_(std::move(write)) {}
  uint32_t Write(const uint8_t* data, size_t count) override { return write_(data, count); }

 private:
  std::function<uint32_t(const uint8_t*, size_t)> write_;
};

// Keeps the first `limit` bytes of a file (a preview). Once more is offered
// it keeps what fits and refuses the rest (kDiskFull), so the copy of a
// larger file ends there instead of reading it to the end.
class BoundedOutput final : public ContentOutput {
 public:
  explicit BoundedOutput(size_t limit) : limit_(limit) {}
  uint32_t Write(const uint8_t* data, size_t count) override {
    const size_t kept = std::min(count, limit_ - bytes.size());
    bytes.insert(bytes.end(), data, data + kept);
    return kept == count ? 0 : zr::win32::kDiskFull;
  }
  bool IsPreview() const override { return true; }
  std::vector<uint8_t> bytes;

 private:
  size_t limit_;
};
