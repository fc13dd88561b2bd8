#include "engine/same_device.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace same_device {

bool SystemQueries::Stat(const std::string& path, struct stat& out) const { return ::stat(path.c_str(), &out) == 0; }

std::optional<std::string> SystemQueries::ReadText(const std::string& path) const {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  // sysfs attributes are one line; mountinfo is small. The cap keeps a
  // strange file from being read without end.
  char buffer[4096];
  while (text.size() < (1u << 22) && file.read(buffer, sizeof buffer).gcount() > 0)
    text.append(buffer, static_cast<size_t>(file.gcount()));
  return text;
}

std::optional<std::string> SystemQueries::RealPath(const std::string& path) const {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

std::vector<std::string> SystemQueries::List(const std::string& folder) const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Devices stacked on one another (partitions, device-mapper, md) are few;
// the cap ends a cycle or a runaway answer.
constexpr size_t kMaxDevices = 256;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// "8:17" (as sysfs and mountinfo write a device number).
std::optional<dev_t> ParseDevice(const std::string& text) {
  unsigned major_ = 0, minor_ = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u:%u%c", &major_, &minor_, &tail) < 2) return std::nullopt;
  if (tail != 0 && tail != '\n') return std::nullopt;
  return makedev(major_, minor_);
}

std::string DeviceNumber(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

class Devices {
 public:
  explicit Devices(const SystemQueries& system) : system_(system) {}

  // Where the device's own folder in sysfs is (/sys/devices/.../sdb/sdb1).
  std::optional<std::string> SysFolder(dev_t device) const {
    return system_.RealPath("/sys/dev/block/" + DeviceNumber(device));
  }

  std::optional<dev_t> DeviceIn(const std::string& folder) const {
    const auto text = system_.ReadText(folder + "/dev");
    return text ? ParseDevice(Trimmed(*text)) : std::nullopt;
  }

  // "/dev/sdb1" from sysfs, or "device 8:17" when it has no name there.
  std::string Name(dev_t device) const {
    if (const auto folder = SysFolder(device))
      return "/dev/" + std::filesystem::path(*folder).filename().string();
    return "device " + DeviceNumber(device);
  }

  // The device and every device its data lies on: the disk of a partition,
  // the slaves of a device-mapper or md device, and theirs in turn.
  std::vector<dev_t> Below(dev_t device) const {
    std::vector<dev_t> found{device};
    for (size_t i = 0; i < found.size() && found.size() < kMaxDevices; ++i) {
      const auto folder = SysFolder(found[i]);
      if (!folder) continue;
      std::vector<dev_t> next;
      if (system_.ReadText(*folder + "/partition")) {
        if (const auto disk = DeviceIn(std::filesystem::path(*folder).parent_path().string())) next.push_back(*disk);
      }
      for (const std::string& slave : system_.List(*folder + "/slaves"))
        if (const auto below = DeviceIn(*folder + "/slaves/" + slave)) next.push_back(*below);
      for (dev_t d : next)
        if (std::find(found.begin(), found.end(), d) == found.end()) found.push_back(d);
    }
    return found;
  }

  // The backing file of a loop device, as the kernel names it (a file
  // removed since is named with " (deleted)", which cannot match a source).
  std::optional<std::string> BackingFile(const std::string& sysFolder) const {
    const auto text = system_.ReadText(sysFolder + "/loop/backing_file");
    if (!text) return std::nullopt;
    const std::string path = Trimmed(*text);
    if (path.empty()) return std::nullopt;
    return path;
  }

  // The loop devices whose backing file is the file `image` (stat answer
  // `info`, resolved path `real`).
  std::vector<dev_t> LoopsOver(const struct stat& info, const std::string& real) const {
    std::vector<dev_t> loops;
    for (const std::string& name : system_.List("/sys/block")) {
      if (loops.size() >= kMaxDevices) break;
      if (name.rfind("loop", 0) != 0) continue;
      const std::string folder = "/sys/block/" + name;
      const auto backing = BackingFile(folder);
      if (!backing) continue;
      struct stat backingInfo {};
      const bool same = system_.Stat(*backing, backingInfo)
                            ? backingInfo.st_dev == info.st_dev && backingInfo.st_ino == info.st_ino
                            : !real.empty() && *backing == real;
      if (!same) continue;
      if (const auto device = DeviceIn(folder)) loops.push_back(*device);
    }
    return loops;
  }

  // Block devices /proc/self/mountinfo names as the source of mounts whose
  // device number is `device` (a btrfs volume's number is not its disk's).
  std::vector<dev_t> MountSources(dev_t device) const {
    std::vector<dev_t> sources;
    const auto text = system_.ReadText("/proc/self/mountinfo");
    if (!text) return sources;
    std::istringstream lines(*text);
    std::string line;
    const std::string wanted = DeviceNumber(device);
    while (std::getline(lines, line) && sources.size() < kMaxDevices) {
      std::istringstream fields(line);
      std::string id, parent, number;
      if (!(fields >> id >> parent >> number) || number != wanted) continue;
      const size_t separator = line.find(" - ");
      if (separator == std::string::npos) continue;
      std::istringstream tail(line.substr(separator + 3));
      std::string type, source;
      if (!(tail >> type >> source) || source.empty() || source[0] != '/') continue;
      struct stat info {};
      if (system_.Stat(source, info) && S_ISBLK(info.st_mode) && info.st_rdev != device)
        sources.push_back(info.st_rdev);
    }
    return sources;
  }

 private:
  const SystemQueries& system_;
};

// The nearest path at or above `output` that exists.
std::optional<struct stat> ExistingAbove(const std::string& output, const SystemQueries& system) {
  std::filesystem::path path = output.empty() ? std::filesystem::path(".") : std::filesystem::path(output);
  for (int depth = 0; depth < 4096; ++depth) {
    struct stat info {};
    if (system.Stat(path.string(), info)) return info;
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    if (parent == path) break;
    path = parent;
  }
  return std::nullopt;
}

}  // namespace

Verdict Check(const std::string& source, const std::string& output, const SystemQueries& system) {
  struct stat sourceInfo {};
  if (!system.Stat(source, sourceInfo)) return {};
  const std::optional<struct stat> outputInfo = ExistingAbove(output, system);
  if (!outputInfo) return {};
  const Devices devices(system);

  // The source's devices, each with how the reason names it.
  struct SourceDevice {
    dev_t device;
    std::string how;  // "" for the source itself
  };
  std::vector<SourceDevice> sourceDevices;
  std::optional<std::string> image;  // the image file behind the source
  struct stat imageInfo {};
  if (S_ISBLK(sourceInfo.st_mode)) {
    sourceDevices.push_back({sourceInfo.st_rdev, ""});
    if (const auto folder = devices.SysFolder(sourceInfo.st_rdev))
      if (const auto backing = devices.BackingFile(*folder); backing && system.Stat(*backing, imageInfo) &&
                                                              S_ISREG(imageInfo.st_mode))
        image = *backing;
  } else if (S_ISREG(sourceInfo.st_mode)) {
    image = source;
    imageInfo = sourceInfo;
  } else {
    return {};
  }
  if (image) {
    const std::string real = system.RealPath(*image).value_or(std::string());
    for (dev_t loop : devices.LoopsOver(imageInfo, real)) {
      if (!sourceDevices.empty() && sourceDevices.front().device == loop) continue;
      sourceDevices.push_back({loop, ", whose backing file is " + *image});
    }
  }

  std::vector<dev_t> outputDevices{outputInfo->st_dev};
  for (dev_t d : devices.MountSources(outputInfo->st_dev)) outputDevices.push_back(d);

  for (dev_t outputDevice : outputDevices) {
    const std::vector<dev_t> below = devices.Below(outputDevice);
    for (const SourceDevice& s : sourceDevices) {
      const std::string sourceName = s.how.empty() ? source : devices.Name(s.device) + s.how;
      if (outputDevice == s.device)
        return {true, output + " is on a file system mounted from " + sourceName};
      if (std::find(below.begin(), below.end(), s.device) != below.end())
        return {true, output + " is on a file system mounted from " + devices.Name(outputDevice) +
                          ", which lies on " + sourceName};
      const std::vector<dev_t> sourceBelow = devices.Below(s.device);
      if (std::find(sourceBelow.begin(), sourceBelow.end(), outputDevice) != sourceBelow.end())
        return {true, output + " is on a file system mounted from " + devices.Name(outputDevice) +
                          ", which holds " + sourceName};
    }
  }
  return {};
}

Verdict Check(const std::string& source, const std::string& output) {
  const SystemQueries system;
  return Check(source, output, system);
}

}  // namespace same_device
