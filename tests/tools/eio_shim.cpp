// A preloaded stand-in for pread that fails like a dying disk, for tests of the
// real command line. It acts only on reads of the file named by ZR_EIO_FILE
// (matched by device and inode, so any path to it counts):
//   ZR_EIO_RANGES="start-end,start-end"  byte ranges [start, end) that fail with EIO
//   ZR_EIO_AFTER=N                        every read after the first N fails with EIO
// A read that touches a bad range fails whole, as a drive fails a request.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

namespace {

struct {
  int ready;
  dev_t dev;
  ino_t ino;
  long long after;  // -1: never
  long long reads;
  int ranges;
  unsigned long long start[64], end[64];
} shim;

void Load() {
  if (shim.ready) return;
  shim.ready = 1;
  shim.after = -1;
  const char* file = std::getenv("ZR_EIO_FILE");
  struct stat st;
  if (!file || stat(file, &st) != 0) {
    shim.ready = 2;  // nothing to fail
    return;
  }
  shim.dev = st.st_dev;
  shim.ino = st.st_ino;
  const char* after = std::getenv("ZR_EIO_AFTER");
  if (after) shim.after = std::atoll(after);
  const char* p = std::getenv("ZR_EIO_RANGES");
  while (p && *p && shim.ranges < 64) {
    char* next;
    unsigned long long a = std::strtoull(p, &next, 0);
    if (*next != '-') break;
    unsigned long long b = std::strtoull(next + 1, &next, 0);
    shim.start[shim.ranges] = a;
    shim.end[shim.ranges] = b;
    shim.ranges++;
    p = *next == ',' ? next + 1 : next;
  }
}

bool Fails(int fd, size_t count, off_t offset) {
  Load();
  if (shim.ready == 2) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != shim.dev || st.st_ino != shim.ino) return false;
  long long n = __atomic_fetch_add(&shim.reads, 1, __ATOMIC_RELAXED);
  if (shim.after >= 0 && n >= shim.after) return true;
  const auto a = static_cast<unsigned long long>(offset), b = a + count;
  for (int i = 0; i < shim.ranges; i++)
    if (a < shim.end[i] && shim.start[i] < b) return true;
  return false;
}

ssize_t CallReal(const char* name, int fd, void* buf, size_t count, off_t offset) {
  auto real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, name));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, buf, count, offset);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  if (Fails(fd, count, offset)) {
    errno = EIO;
    return -1;
  }
  return CallReal("pread", fd, buf, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  if (Fails(fd, count, offset)) {
    errno = EIO;
    return -1;
  }
  return CallReal("pread64", fd, buf, count, offset);
}
