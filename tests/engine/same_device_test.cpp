// The same-device decision against a made-up machine: a disk sdb with two
// partitions, device-mapper devices over each, a second disk sdc whose
// partition holds the images, loop devices over an image (one partitioned),
// a btrfs mount whose device number is not its disk's, and a device-mapper
// device whose slave is itself.
#include "engine/same_device.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <map>

namespace {

// Stands in for the machine the check asks about: the constructor fills maps of stat results, file
// texts, links and folder listings, and the overrides look paths up by exact string. A path that
// was not registered counts as absent, so a new device or mount needs its entries in the
// constructor before a table row can use it.
class FakeSystem final : public same_device::SystemQueries {
 public:
  FakeSystem() {
    Block("/dev/sdb", 8, 16, "/sys/devices/pci/block/sdb", false);
    Block("/dev/sdb1", 8, 17, "/sys/devices/pci/block/sdb/sdb1", true);
    Block("/dev/sdb2", 8, 18, "/sys/devices/pci/block/sdb/sdb2", true);
    Block("/dev/sdc", 8, 32, "/sys/devices/pci/block/sdc", false);
    Block("/dev/sdc1", 8, 33, "/sys/devices/pci/block/sdc/sdc1", true);
    // dm-0 lies over sdb1 and dm-1 over sdb2, so a source of /dev/sdb1 must allow /mnt/dm1 while
    // /dev/sdb must refuse it.
    Block("/dev/dm-0", 253, 0, "/sys/devices/virtual/block/dm-0", false);
    Slave("/sys/devices/virtual/block/dm-0", "sdb1", "8:17");
    Block("/dev/dm-1", 253, 1, "/sys/devices/virtual/block/dm-1", false);
    Slave("/sys/devices/virtual/block/dm-1", "sdb2", "8:18");
    Block("/dev/dm-9", 253, 9, "/sys/devices/virtual/block/dm-9", false);
    Slave("/sys/devices/virtual/block/dm-9", "dm-9", "253:9");  // hostile: its own slave
    Loop("loop0", 7, 0, "/images/disk.img");
    // The number 259:0 has nothing in common with loop0's 7:0; what ties the partition to its loop
    // device is its sysfs folder lying inside loop0's.
    Block("/dev/loop0p1", 259, 0, "/sys/devices/virtual/block/loop0/loop0p1", true);
    Loop("loop1", 7, 1, "/images/other.img");
    Loop("loop2", 7, 2, "/images/disk.img");  // the same image attached twice
    Loop("loop3", 7, 3, "/images/gone.img (deleted)");
    // Partitions and device-mapper devices are not in this listing; they are reached by number
    // through the /sys/dev/block links that Block adds.
    blockNames_ = {"loop0", "loop1", "loop2", "loop3", "sdb", "sdc"};

    File("/images/disk.img", 8, 33, 100);
    File("/images/other.img", 8, 33, 101);
    Folder("/images", 8, 33);
    Folder("/mnt/sdb", 8, 16);
    Folder("/mnt/sdb1", 8, 17);
    Folder("/mnt/sdb2", 8, 18);
    Folder("/mnt/sdc1", 8, 33);
    Folder("/mnt/dm1", 253, 1);
    Folder("/mnt/dm9", 253, 9);
    Folder("/mnt/loop0", 7, 0);
    Folder("/mnt/loop0p1", 259, 0);
    // No block device is registered as 0:45, so the number leads nowhere in sysfs. The mountinfo
    // line with the same 0:45 names /dev/sdb2 instead; the two must stay in step.
    Folder("/mnt/btrfs", 0, 45);
    Folder("/tmp", 0, 30);
    text_["/proc/self/mountinfo"] =
        "22 1 8:33 / / rw,relatime - ext4 /dev/sdc1 rw\n"
        "40 22 0:45 / /mnt/btrfs rw,relatime - btrfs /dev/sdb2 rw,space_cache=v2\n"
        "41 22 0:30 / /tmp rw - tmpfs tmpfs rw\n";
  }

  // Leaves `out` untouched when the path is unknown. Parents are not tried: /mnt/sdb1/not/made/yet
  // fails here although /mnt/sdb1 is known, and the table still expects it to be traced to
  // /dev/sdb1.
  bool Stat(const std::string& path, struct stat& out) const override {
    const auto it = stat_.find(path);
    if (it == stat_.end()) return false;
    out = it->second;
    return true;
  }
  std::optional<std::string> ReadText(const std::string& path) const override {
    const auto it = text_.find(path);
    if (it == text_.end()) return std::nullopt;
    return it->second;
  }
  // A registered link wins; otherwise a path resolves to itself if Stat knows it. Sysfs folders
  // have no stat entry, so asking for one directly gives nullopt.
  std::optional<std::string> RealPath(const std::string& path) const override {
    const auto it = links_.find(path);
    if (it != links_.end()) return it->second;
    if (stat_.count(path)) return path;
    return std::nullopt;
  }
  std::vector<std::string> List(const std::string& folder) const override {
    if (folder == "/sys/block") return blockNames_;
    const auto it = lists_.find(folder);
    return it == lists_.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  // Registers the node under its own number in st_rdev, while st_dev is that of the file system
  // holding the node. For /dev/sdb1 this adds the link /sys/dev/block/8:17 and a dev file reading
  // "8:17" with a newline, as sysfs writes it.
  void Block(const std::string& node, unsigned major_, unsigned minor_, const std::string& sysFolder, bool partition) {
    struct stat info {};
    info.st_mode = S_IFBLK | 0660;
    info.st_rdev = makedev(major_, minor_);
    info.st_dev = makedev(0, 5);  // devtmpfs
    stat_[node] = info;
    const std::string number = std::to_string(major_) + ":" + std::to_string(minor_);
    links_["/sys/dev/block/" + number] = sysFolder;
    text_[sysFolder + "/dev"] = number + "\n";
    // The file's presence marks a partition; for a whole device ReadText returns nullopt.
    if (partition) text_[sysFolder + "/partition"] = "1\n";
  }
  // `number` must repeat the one given to Block for the slave, since nothing here compares the
  // two.
  void Slave(const std::string& sysFolder, const std::string& name, const std::string& number) {
    lists_[sysFolder + "/slaves"].push_back(name);
    text_[sysFolder + "/slaves/" + name + "/dev"] = number + "\n";
  }
  void Loop(const std::string& name, unsigned major_, unsigned minor_, const std::string& backing) {
    const std::string sysFolder = "/sys/devices/virtual/block/" + name;
    Block("/dev/" + name, major_, minor_, sysFolder, false);
    // ReadText follows no links, so the texts are stored under both the device's folder and its
    // /sys/block name, which on a real system lead to the same place.
    for (const std::string& folder : {sysFolder, "/sys/block/" + name}) {
      text_[folder + "/dev"] = std::to_string(major_) + ":" + std::to_string(minor_) + "\n";
      text_[folder + "/loop/backing_file"] = backing + "\n";
    }
  }
  // Device and inode together identify a file: both images are on 8:33 and differ only by inode,
  // 100 against 101.
  void File(const std::string& path, unsigned major_, unsigned minor_, ino_t inode) {
    struct stat info {};
    info.st_mode = S_IFREG | 0644;
    info.st_dev = makedev(major_, minor_);
    info.st_ino = inode;
    stat_[path] = info;
  }
  // Each folder gets inode 2, so /images and /mnt/sdc1, both on 8:33, look identical by device and
  // inode; the device number is what tells mounts apart.
  void Folder(const std::string& path, unsigned major_, unsigned minor_) {
    struct stat info {};
    info.st_mode = S_IFDIR | 0755;
    info.st_dev = makedev(major_, minor_);
    info.st_ino = 2;
    stat_[path] = info;
  }

  std::map<std::string, struct stat> stat_;
  std::map<std::string, std::string> text_;
  std::map<std::string, std::string> links_;
  std::map<std::string, std::vector<std::string>> lists_;
  std::vector<std::string> blockNames_;
};

TEST(SameDevice, TableOfSourcesAndOutputFolders) {
  struct Case {
    const char* source;
    const char* output;
    bool onSource;
    const char* reason;  // expected part of the reason ("" when allowed)
  };
  // One row traced: /mnt/dm1/out is under a folder on 253:1, which is dm-1; its slave sdb2 is
  // 8:18, whose sysfs folder lies inside sdb's, so source /dev/sdb is refused.
  const Case cases[] = {
      // Block-device sources.
      {"/dev/sdb", "/mnt/sdb/out", true, "/mnt/sdb/out is on a file system mounted from /dev/sdb"},
      {"/dev/sdb", "/mnt/sdb1", true, "mounted from /dev/sdb1, which lies on /dev/sdb"},
      {"/dev/sdb", "/mnt/sdb1/not/made/yet", true, "which lies on /dev/sdb"},
      {"/dev/sdb", "/mnt/dm1/out", true, "mounted from /dev/dm-1, which lies on /dev/sdb"},
      {"/dev/sdb", "/mnt/btrfs/out", true, "which lies on /dev/sdb"},
      {"/dev/sdb", "/mnt/sdc1/out", false, ""},
      {"/dev/sdb", "/tmp/out", false, ""},
      {"/dev/sdb1", "/mnt/sdb1", true, "mounted from /dev/sdb1"},
      {"/dev/sdb1", "/mnt/sdb", true, "mounted from /dev/sdb, which holds /dev/sdb1"},
      {"/dev/sdb1", "/mnt/sdb2/out", false, ""},
      {"/dev/sdb1", "/mnt/dm1", false, ""},
      {"/dev/sdb2", "/mnt/btrfs", true, "mounted from /dev/sdb2"},
      {"/dev/dm-0", "/mnt/sdb1", true, "which holds /dev/dm-0"},
      {"/dev/dm-0", "/mnt/dm1", false, ""},
      // Image files: the file system holding the image is not the source.
      {"/images/disk.img", "/mnt/sdc1/out", false, ""},
      {"/images/disk.img", "/images/out", false, ""},
      {"/images/disk.img", "/mnt/loop0/out", true,
       "/mnt/loop0/out is on a file system mounted from /dev/loop0, whose backing file is /images/disk.img"},
      {"/images/disk.img", "/mnt/loop0p1", true, "mounted from /dev/loop0p1, which lies on /dev/loop0, whose backing"},
      {"/images/other.img", "/mnt/loop0", false, ""},
      // Loop-device sources: the device, its partitions and other loops over its image.
      {"/dev/loop0", "/mnt/loop0p1", true, "which lies on /dev/loop0"},
      {"/dev/loop2", "/mnt/loop0", true, "/dev/loop0, whose backing file is /images/disk.img"},
      {"/dev/loop0", "/mnt/sdc1/out", false, ""},
      {"/dev/loop3", "/mnt/loop0", false, ""},
      // Nothing to protect, or nothing to go by.
      {"/dev/missing", "/mnt/sdb", false, ""},
      {"/images", "/mnt/loop0", false, ""},
      {"/dev/sdb", "relative/out", false, ""},
      {"/dev/dm-9", "/mnt/sdb", false, ""},  // a slave cycle ends
      {"/dev/sdb", "/mnt/dm9", false, ""},
  };
  // One instance serves all rows, as the queries are const and no row can change what the next one
  // sees.
  const FakeSystem system;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.output);
    const same_device::Verdict verdict = same_device::Check(c.source, c.output, system);
    EXPECT_EQ(verdict.onSource, c.onSource) << verdict.reason;
    // The reason is matched as a substring, so rows may give just the telling part. An allowed row
    // needs a truly empty reason: searching for "" would succeed in any text.
    if (c.onSource)
      EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
    else
      EXPECT_TRUE(verdict.reason.empty()) << verdict.reason;
  }
}

}  // namespace
