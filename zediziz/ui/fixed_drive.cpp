#include "zediziz/ui/fixed_drive.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace zd {

namespace {

// Device-mapper and md stacks are a few levels deep at most; the bound also
// ends a loop in a damaged or fake tree.
constexpr int kMaxStackDepth = 8;
constexpr int kMaxSlaves = 64;

// File systems whose data lives on another machine.
constexpr std::array<std::string_view, 10> kRemoteTypes = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "fuse.sshfs"};

bool AttributeIsNonZero(const fs::path& path) {
  std::ifstream in(path);
  unsigned long long value = 0;
  return in >> value && value != 0;
}

fs::path Resolved(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? fs::path() : resolved;
}

// The block device whose sysfs folder is `device`: removable when its disk
// has the removable bit, or when any device it is built on is removable.
DriveKind KindOfBlock(const fs::path& device, int depth) {
  if (depth > kMaxStackDepth) return DriveKind::Fixed;
  std::error_code error;
  // A partition's folder sits inside its disk's folder and has a "partition" file.
  const fs::path disk = fs::exists(device / "partition", error) ? device.parent_path() : device;
  if (AttributeIsNonZero(disk / "removable")) return DriveKind::Removable;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(device / "slaves", error)) {
    if (++seen > kMaxSlaves) break;
    const fs::path below = Resolved(entry.path());
    if (!below.empty() && KindOfBlock(below, depth + 1) == DriveKind::Removable) return DriveKind::Removable;
  }
  return DriveKind::Fixed;
}

struct MountEntry {
  std::string type;
  std::string source;
};

// The mountinfo line of device major:minor: "id parent major:minor root
// mount-point options [optional fields] - type source super-options".
bool FindMount(const std::string& mountInfo, const std::string& number, MountEntry& found) {
  std::istringstream lines(mountInfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 3 || words[2] != number) continue;
    for (size_t i = 3; i < words.size(); ++i) {
      if (words[i] != "-") continue;
      if (i + 1 < words.size()) found.type = words[i + 1];
      if (i + 2 < words.size()) found.source = words[i + 2];
      return true;
    }
  }
  return false;
}

}  // namespace

DriveKind ClassifyDevice(unsigned major, unsigned minor, const std::string& sysRoot, const std::string& mountInfo) {
  const std::string number = std::to_string(major) + ":" + std::to_string(minor);
  if (major != 0) {
    const fs::path device = Resolved(fs::path(sysRoot) / "dev" / "block" / number);
    if (!device.empty()) return KindOfBlock(device, 0);
  }
  MountEntry mount;
  if (!FindMount(mountInfo, number, mount)) return DriveKind::Fixed;
  for (std::string_view remote : kRemoteTypes)
    if (mount.type == remote) return DriveKind::Remote;
  // btrfs and the like report an anonymous number; their source names the device.
  if (mount.source.rfind("/dev/", 0) == 0) {
    fs::path source = Resolved(mount.source);  // /dev/mapper/x is a link to /dev/dm-N
    if (source.empty()) source = mount.source;
    const fs::path device = Resolved(fs::path(sysRoot) / "class" / "block" / source.filename());
    if (!device.empty()) return KindOfBlock(device, 0);
  }
  return DriveKind::Fixed;
}

DriveKind DriveKindOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return DriveKind::Fixed;
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream mountInfo;
  mountInfo << in.rdbuf();
  return ClassifyDevice(::major(info.st_dev), ::minor(info.st_dev), "/sys", mountInfo.str());
}

}  // namespace zd
