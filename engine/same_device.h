// Whether a folder to save into lies on the source being recovered.
//
// Saving onto the source overwrites what is still to be recovered. A folder
// is on the source when the file system it lies on is mounted from
//   - the source block device itself, or from a partition of it, or from a
//     device built on either (a device-mapper or md device whose slaves lead
//     there), or from the disk a partition source belongs to;
//   - a loop device whose backing file is the source image (or the backing
//     file of a loop-device source), or a partition of such a loop device.
// A folder beside an image file, on the file system that holds the image,
// is not on the source: the image is the source, not its file system.
//
// The decision reads only stat(2) answers, sysfs (/sys/dev/block,
// /sys/block/loopN/loop/backing_file, .../slaves) and /proc/self/mountinfo,
// through SystemQueries so that tests can answer for the system.
//
//   const same_device::Verdict verdict = same_device::Check("/dev/sdb", "/mnt/usb/out");
//   if (verdict.onSource) refuse(verdict.reason);
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace same_device {

// What the decision asks of the system. The default answers from the real
// one; tests override the members.
class SystemQueries {
 public:
  virtual ~SystemQueries() = default;
  // stat(2), following symbolic links. False when the path does not exist
  // or cannot be looked at.
  virtual bool Stat(const std::string& path, struct stat& out) const;
  // A small text file (sysfs, /proc) whole; nothing when unreadable.
  virtual std::optional<std::string> ReadText(const std::string& path) const;
  // The path with every symbolic link resolved; nothing when it does not
  // exist.
  virtual std::optional<std::string> RealPath(const std::string& path) const;
  // The names in a folder (without "." and ".."); empty when unreadable.
  virtual std::vector<std::string> List(const std::string& folder) const;
};

struct Verdict {
  bool onSource = false;
  // Why, as the end of a sentence: "OUT is on a file system mounted from
  // /dev/loop0, whose backing file is SOURCE". Empty when not on the source.
  std::string reason;
};

// Decides for a source path (block device or image file) and an output
// folder, which need not exist yet: the nearest folder above it that exists
// is where it will be made. A source that cannot be looked at is no
// source to protect (opening it fails later with its own message).
Verdict Check(const std::string& source, const std::string& output, const SystemQueries& system);
Verdict Check(const std::string& source, const std::string& output);

}  // namespace same_device
