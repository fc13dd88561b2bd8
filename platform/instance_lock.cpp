/*
 * Uses flock on a named file so that programs can exclude or detect each other. Acquire takes the
 * exclusive lock and keeps its descriptor open until Release or the destructor; IsHeld only tests
 * it for a moment. The file itself stays on disk, so its existence says nothing about the lock.
 */
#include "platform/instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/win32_error.h"

namespace zr {

namespace {
std::string LockPath(const std::string& name, const std::string& folder) {
  std::string base = folder.empty() ? LockFolder() : folder;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + name + ".lock";
}
}  // namespace

std::string LockFolder() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "/tmp";
}

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(const std::string& name, const std::string& folder) {
  // Without this, a second Acquire of the same name would collide with this object's own lock on
  // the older descriptor.
  Release();
  const std::string path = LockPath(name, folder);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = win32::FromErrno(errno);
    return Result::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change errno.
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      error = win32::kAlreadyExists;
      return Result::AlreadyExists;
    }
    error = win32::FromErrno(code);
    return Result::Failed;
  }
  fd_ = fd;
  error = 0;
  return Result::Acquired;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

bool InstanceLock::IsHeld(const std::string& name, const std::string& folder) {
  const std::string path = LockPath(name, folder);
  // No O_CREAT: a missing file simply means nobody holds the lock.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = false;
  // A shared request conflicts only with an exclusive holder, so two processes asking at once
  // don't mistake each other for one.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    held = errno == EWOULDBLOCK;
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return held;
}

}  // namespace zr
