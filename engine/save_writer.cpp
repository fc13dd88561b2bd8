#include "engine/save_writer.h"

#include <unistd.h>

#include <cerrno>

namespace {

// A piece of at least a page that holds only zeros.
bool AllZero(const uint8_t* data, size_t count) {
  return count >= 4096 && data[0] == 0 && std::memcmp(data, data + 1, count - 1) == 0;
}

}  // namespace

void CSaver::BackgroundWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t file = 0;
  uint32_t error = 0;  // of `file`
  bool holeAtEnd = false;  // `file` ends in a hole not yet given its length
  uint64_t fileBytes = 0;  // handed over for `file`, holes included
  bool fullSeen = false;  // full_, as this thread last set it
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping
    Item item = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    if (item.file != file) {
      file = item.file;
      error = 0;
      holeAtEnd = false;
      fileBytes = 0;
    }
    if (item.kind == Item::Piece) {
      fileBytes += item.count;
      if (error == 0 && fullSeen) error = zr::win32::kDiskFull;
      if (error == 0 && !write_ && AllZero(item.bytes.get(), item.count)) {
        // Zeros (a sparse file's holes, unwritten extents) become a hole
        // of the output: they read back as zeros and take no room.
        if (::lseek(item.fd, static_cast<off_t>(item.count), SEEK_CUR) < 0) error = zr::win32::FromErrno(errno);
        holeAtEnd = true;
      } else if (error == 0) {
        error = write_ ? write_(item.fd, item.bytes.get(), item.count)
                       : FileDescriptorOutput(item.fd).Write(item.bytes.get(), item.count);
        holeAtEnd = false;
      }
    } else {
      // A trailing hole is given its length.
      if (error == 0 && holeAtEnd) {
        const off_t end = ::lseek(item.fd, 0, SEEK_CUR);
        if (end < 0 || ::ftruncate(item.fd, end) != 0) error = zr::win32::FromErrno(errno);
      }
      // Last-write time from the node; the access time stays as the
      // system set it. Linux has no settable creation time.
      const struct timespec times[2] = {{0, UTIME_OMIT}, item.modified};
      if (error == 0) ::futimens(item.fd, times);
      // A delayed write error (NFS, quota) shows at the close and loses
      // data: it fails the file like any other.
      if (::close(item.fd) != 0 && error == 0) error = zr::win32::FromErrno(errno);
      item.finished.error = error;
      // What the file holds, not its size field: a reader cuts a damaged
      // size to the data it maps.
      item.finished.size = fileBytes;
    }
    lock.lock();
    busy_ = false;
    if (error == zr::win32::kDiskFull) fullSeen = full_ = true;
    if (item.kind == Item::Piece) {
      free_.push_back(std::move(item.bytes));
      if (error != 0 && failedFile_ != file) {
        failedFile_ = file;
        failedError_ = error;
      }
    } else {
      --queuedFiles_;
      finished_.push_back(std::move(item.finished));
    }
    changed_.notify_all();
  }
}
