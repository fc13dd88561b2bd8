// Named process-wide locks, the stand-in for the named mutexes the two
// desktop programs use to find each other: an exclusive flock on a file named
// after the mutex in $XDG_RUNTIME_DIR (else the temporary folder). The kernel
// drops the lock when the process dies, so a crash never leaves a stale lock.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

inline constexpr const char* kZaroruraMutexName = "GlobalMutexHM-WIN";
inline constexpr const char* kZedizizMutexName = "RadoduZidedEZ-ARAREDO";

// Folder that holds the lock files: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
std::string LockFolder();

class InstanceLock {
 public:
  enum class Result { Acquired, AlreadyExists, Failed };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock named `name` in `folder` (LockFolder() when empty).
  // AlreadyExists: another process holds it. Failed: the lock file could not
  // be created (error holds the engine error number).
  Result Acquire(const std::string& name, const std::string& folder = {});
  void Release();
  bool Held() const { return fd_ >= 0; }
  uint32_t error = 0;

  // True when some process holds the named lock (used by the program that
  // may only run beside the other one).
  static bool IsHeld(const std::string& name, const std::string& folder = {});

 private:
  int fd_ = -1;
};

}  // namespace zr
