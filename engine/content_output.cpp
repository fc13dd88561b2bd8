/*
 * Drains a buffer into a file descriptor and keeps the errno of a failure.
 */
#include "engine/content_output.h"

#include <unistd.h>

#include <cerrno>

#include "platform/win32_error.h"

uint32_t FileDescriptorOutput::Write(const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd_, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes sets no errno; EIO ends the loop instead of spinning.
      lastErrno_ = written < 0 ? errno : EIO;
      return zr::win32::FromErrno(lastErrno_);
    }
    data += written;
    count -= static_cast<size_t>(written);
  }
  return 0;
}
