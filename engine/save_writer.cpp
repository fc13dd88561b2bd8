#include "engine/save_writer.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A piece of at least a page that holds only zeros.
bool AllZero(const uint8_t* data, size_t count) {
  return count >= 4096 && data[0] == 0 && std::memcmp(data, data + 1, count - 1) == 0;
}

// Writes every byte the pieces hold, in as few requests as the system
// takes; 0 or the engine's error number.
uint32_t WriteAll(int fd, std::vector<struct iovec>& pieces) {
  size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t wrote = ::writev(fd, pieces.data() + first, count);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return zr::win32::FromErrno(errno);
    if (wrote == 0) return zr::win32::kDiskFull;
    // A short write goes on where it stopped.
    for (size_t left = static_cast<size_t>(wrote); left > 0;) {
      struct iovec& piece = pieces[first];
      const size_t taken = std::min(left, piece.iov_len);
      piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      left -= taken;
      if (piece.iov_len == 0) ++first;
    }
    while (first < pieces.size() && pieces[first].iov_len == 0) ++first;
  }
  return 0;
}

}  // namespace

void CSaver::BackgroundWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t file = 0;
  uint32_t error = 0;  // of `file`
  bool holeAtEnd = false;  // `file` ends in a hole not yet given its length
  uint64_t fileBytes = 0;  // handed over for `file`, holes included
  std::vector<struct iovec> request;  // consecutive data pieces of `file`, not yet written
  size_t requestBytes = 0;
  int requestFd = -1;
  std::vector<Finished> finished;
  // The error of a file is known here at once (and the reader sees it at
  // its next piece); the destination full ends every later file's writes.
  auto fail = [&](uint32_t why) {
    error = why;
    if (why == zr::win32::kDiskFull) full_.store(true, std::memory_order_release);
    failedError_.store(why, std::memory_order_release);
    failedFile_.store(file, std::memory_order_release);
  };
  auto flush = [&] {
    if (request.empty()) return;
    if (error == 0 && full_.load(std::memory_order_acquire)) fail(zr::win32::kDiskFull);
    if (error == 0) {
      uint32_t wrote = 0;
      if (write_) {
        for (const struct iovec& piece : request) {
          wrote = write_(requestFd, static_cast<const uint8_t*>(piece.iov_base), piece.iov_len);
          if (wrote != 0) break;
        }
      } else {
        wrote = WriteAll(requestFd, request);
      }
      if (wrote != 0) fail(wrote);
    }
    request.clear();
    requestBytes = 0;
  };
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    for (Item& item : batch.items) {
      if (item.file != file) {
        file = item.file;
        error = 0;
        holeAtEnd = false;
        fileBytes = 0;
      }
      if (item.kind == Item::Piece) {
        fileBytes += item.count;
        if (error == 0 && full_.load(std::memory_order_acquire)) fail(zr::win32::kDiskFull);
        if (error == 0 && !write_ && AllZero(item.bytes, item.count)) {
          // Zeros (a sparse file's holes, unwritten extents) become a hole
          // of the output: they read back as zeros and take no room.
          flush();
          if (error == 0 && ::lseek(item.fd, static_cast<off_t>(item.count), SEEK_CUR) < 0)
            fail(zr::win32::FromErrno(errno));
          holeAtEnd = true;
        } else if (error == 0) {
          if (requestBytes + item.count > kWriteBytes) flush();
          request.push_back({const_cast<uint8_t*>(item.bytes), item.count});
          requestBytes += item.count;
          requestFd = item.fd;
          holeAtEnd = false;
        }
        continue;
      }
      flush();
      // A trailing hole is given its length.
      if (error == 0 && holeAtEnd) {
        const off_t end = ::lseek(item.fd, 0, SEEK_CUR);
        if (end < 0 || ::ftruncate(item.fd, end) != 0) fail(zr::win32::FromErrno(errno));
      }
      // Last-write time from the node; the access time stays as the
      // system set it. Linux has no settable creation time.
      const struct timespec times[2] = {{0, UTIME_OMIT}, item.modified};
      if (error == 0) ::futimens(item.fd, times);
      // A delayed write error (NFS, quota) shows at the close and loses
      // data: it fails the file like any other.
      if (::close(item.fd) != 0 && error == 0) fail(zr::win32::FromErrno(errno));
      item.finished.error = error;
      // What the file holds, not its size field: a reader cuts a damaged
      // size to the data it maps.
      item.finished.size = fileBytes;
      finished.push_back(std::move(item.finished));
    }
    // The pieces of a file still being read go on in the next batch; its
    // bytes are written before the buffers go back.
    flush();
    lock.lock();
    busy_ = false;
    for (zr::AlignedBytes& buffer : batch.buffers) free_.push_back(std::move(buffer));
    queuedFiles_ -= batch.files;
    for (Finished& done : finished) finished_.push_back(std::move(done));
    finished.clear();
    returned_.notify_all();
  }
}
