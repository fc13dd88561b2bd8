/*
 * Checks the paths a command was given and gets a source ready for use. Each check prints its own
 * line on stderr when it fails, so callers just pass the status on. A source is opened first and
 * then handed to BuildVolumeList, which fills the controller's volume list. The output checks
 * write nothing; they look at the folder that would take the new entries and at whether it lies on
 * the source.
 */
#include "cli/source.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/partition.h"
#include "engine/same_device.h"

namespace cli {

bool StdoutReaderGone() {
  // The write end of a pipe whose read end is closed polls as an error.
  struct pollfd out {STDOUT_FILENO, POLLOUT, 0};
  // The zero timeout makes poll return at once, so output loops can ask without blocking.
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

bool CheckSourceOrReport(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a block device or an image passes as its target
  // does.
  if (::stat(path.c_str(), &info) != 0) {
    std::fprintf(stderr, "zarorura-cli: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "zarorura-cli: %s is a folder; give a block device or a disk-image file\n", path.c_str());
    return false;
  }
  if (!S_ISBLK(info.st_mode) && !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "zarorura-cli: %s is neither a block device nor a disk-image file\n", path.c_str());
    return false;
  }
  return true;
}

bool OpenSourceOrReport(CDiskController& disk, const std::string& path) {
  if (!CheckSourceOrReport(path)) return false;
  uint32_t error = 0;
  int systemError = 0;
  std::string reason;
  auto device = zr::OpenSectorDevice(path, zr::OpenMode::Buffered, error, &systemError, &reason);
  if (!device) {
    // The opener's own reason is preferred; the errno text stands in when it gave none.
    std::fprintf(stderr, "zarorura-cli: cannot open %s: %s\n", path.c_str(),
                 reason.empty() ? std::strerror(systemError) : reason.c_str());
    return false;
  }
  // Read before the call below, because argument order is unspecified and the device pointer may
  // already have been moved from.
  const uint32_t sectorSize = device->LogicalSectorSize();
  disk.AttachDevice(std::move(device), WidenUtf8(path), sectorSize);
  return true;
}

int CheckSameDeviceOrReport(const std::string& source, const std::string& out, bool allowSameDevice) {
  if (allowSameDevice) return 0;
  const same_device::Verdict verdict = same_device::Check(source, out);
  if (!verdict.onSource) return 0;
  std::fprintf(stderr, "zarorura-cli: refusing to save onto the source: %s (use --allow-same-device to save there anyway)\n",
               verdict.reason.c_str());
  return kExitBadInput;
}

int CheckOutputOrReport(const std::string& source, const std::string& out, bool allowSameDevice) {
  struct stat info {};
  // A path that does not exist yet is accepted here; the walk below finds the folder it would be
  // made in.
  if (::stat(out.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "zarorura-cli: --out %s is %s, not a folder\n", out.c_str(),
                 S_ISREG(info.st_mode) ? "a file" : "something else");
    return kExitBadInput;
  }
  if (const int status = CheckSameDeviceOrReport(source, out, allowSameDevice); status != 0) return status;
  // The folder itself, or the nearest one above it that exists (where the
  // missing ones will be made), must take new entries.
  std::filesystem::path existing = out;
  // Climbs one level at a time: for /mnt/a/b with only /mnt present, it stops at /mnt after two
  // steps. A relative path ends at the current folder. An error other than ENOENT, such as a
  // denied search, stops the climb so that it is reported and not hidden by a parent that works.
  for (int depth = 0; depth < 4096 && ::stat(existing.c_str(), &info) != 0; ++depth) {
    if (errno != ENOENT) break;
    std::filesystem::path parent = existing.parent_path();
    if (parent.empty()) parent = ".";
    if (parent == existing) break;
    existing = parent;
  }
  // Asked again because the loop can also end by a break, which leaves info unfilled; this call
  // also sets the errno that is printed.
  if (::stat(existing.c_str(), &info) != 0) {
    std::fprintf(stderr, "zarorura-cli: cannot save into %s: %s\n", out.c_str(), std::strerror(errno));
    return kExitBadInput;
  }
  if (!S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "zarorura-cli: cannot save into %s: %s is not a folder\n", out.c_str(), existing.c_str());
    return kExitBadInput;
  }
  // Making an entry in a folder takes both write and search permission.
  if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr, "zarorura-cli: cannot save into %s: %s\n", out.c_str(), std::strerror(errno));
    return kExitBadInput;
  }
  return 0;
}

int CheckReportFileOrReport(const std::string& source, const std::string& file, bool allowSameDevice) {
  // An empty name means that no report was asked for.
  if (file.empty()) return 0;
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  // A bare file name has no parent path and goes into the current folder.
  if (folder.empty()) folder = ".";
  struct stat info {};
  int error = 0;
  if (::stat(folder.c_str(), &info) != 0)
    error = errno;
  else if (!S_ISDIR(info.st_mode))
    error = ENOTDIR;
  else if (::access(folder.c_str(), W_OK | X_OK) != 0)
    error = errno;
  if (error != 0) {
    std::fprintf(stderr, "zarorura-cli: cannot write %s: %s\n", file.c_str(), std::strerror(error));
    return kExitBadInput;
  }
  if (allowSameDevice) return 0;
  // The folder is compared, not the file, which may not exist yet.
  const same_device::Verdict verdict = same_device::Check(source, folder.string());
  if (!verdict.onSource) return 0;
  std::fprintf(stderr,
               "zarorura-cli: refusing to write the report onto the source: %s (use --allow-same-device to write it "
               "there anyway)\n",
               verdict.reason.c_str());
  return kExitBadInput;
}

bool BuildVolumeList(CDiskController& disk) {
  // Running is up only while the list is read and is cleared at the end, so a caller that scans
  // afterwards must raise it again.
  disk.Running = 1;
  disk.ReadPartitionTable(0);
  bool wholeSource = false;
  if (!disk.head && disk.diskSizeSectors > 0) {
    std::vector<uint8_t> sector(disk.bytesPerSector, 0);
    disk.ReadSectors(sector.data(), disk.bytesPerSector, 0);
    CPartition* volume = disk.ProbeVolume(sector, 0);
    if (volume) volume->tablePlace = CPartition::TablePlace::WholeSource;
    disk.AddPartition(volume);
    // Set even when the probe recognised no volume, so true does not promise that the list has an
    // entry.
    wholeSource = true;
  }
  disk.Running = 0;
  return wholeSource;
}

}  // namespace cli
