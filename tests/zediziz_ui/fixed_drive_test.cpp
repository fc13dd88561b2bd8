// Which drive a file system lies on, traced through a fake /sys tree and
// mountinfo text the way the live system is read.
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "zediziz/ui/fixed_drive.h"

namespace fs = std::filesystem;
using zd::DriveKind;

// Builds a small copy of the sysfs layout in a temporary folder for each row and asks
// ClassifyDevice about one device number. The answer may come from the disk itself, from the disk
// around a partition, from the devices below a mapped one, or, for numbers with major 0, from the
// matching mountinfo line. The tree is built in full for each row, so the rows do not affect each
// other. The declaration lets DriveKind travel through the test's data table.
Q_DECLARE_METATYPE(zd::DriveKind)

namespace {

// sys/block/<disk>[/<partition>] folders, and the dev/block and class/block
// links that point at them, as sysfs lays them out.
struct FakeSys {
  fs::path root;
  // An empty partition means the whole disk, and a null removable leaves the attribute file out.
  // The attribute is written to the disk's folder only, so a partition's answer has to come from
  // its parent. The returned folder is what Slave takes.
  fs::path Device(const std::string& disk, const std::string& partition, const std::string& number,
                  const char* removable) {
    const fs::path diskFolder = root / "block" / disk;
    fs::path folder = diskFolder;
    fs::create_directories(diskFolder);
    if (removable) std::ofstream(diskFolder / "removable") << removable << "\n";
    if (!partition.empty()) {
      folder = diskFolder / partition;
      fs::create_directories(folder);
      std::ofstream(folder / "partition") << "1\n";
    }
    fs::create_directories(root / "dev" / "block");
    fs::create_directories(root / "class" / "block");
    fs::create_directory_symlink(folder, root / "dev" / "block" / number);
    // The link by name serves mounts such as btrfs, where mountinfo gives /dev/sdx1 as the source
    // but no usable device number.
    fs::create_directory_symlink(folder, root / "class" / "block" / folder.filename());
    return folder;
  }
  void Slave(const fs::path& above, const fs::path& below) {
    fs::create_directories(above / "slaves");
    fs::create_directory_symlink(below, above / "slaves" / below.filename());
  }
};

// The third field is the device number; the type and source follow the lone "-". The optional
// fields before it vary, one in the first and last lines and none in the others, so its position
// is not fixed.
const char* const kMountInfo =
    "22 1 0:45 / / rw,relatime shared:1 - btrfs /dev/sdx1 rw,space_cache\n"
    "23 22 0:50 / /mnt/share rw,relatime - nfs4 server:/export rw,vers=4.2\n"
    "24 22 0:60 / /opt rw,relatime - overlay overlay rw,lowerdir=/a,upperdir=/b\n"
    "25 22 0:70 /sub /srv rw master:3 - btrfs /dev/sda1 rw\n";

}  // namespace

class FixedDriveTest : public QObject {
  Q_OBJECT

 private slots:
  void classify_data() {
    QTest::addColumn<unsigned>("major");
    QTest::addColumn<unsigned>("minor");
    QTest::addColumn<DriveKind>("kind");
    QTest::newRow("partition of a fixed disk") << 8u << 1u << DriveKind::Fixed;
    QTest::newRow("partition of a USB stick") << 8u << 17u << DriveKind::Removable;
    QTest::newRow("whole removable card") << 179u << 0u << DriveKind::Removable;
    // dm-0 itself says "0"; only the stick below it says "1".
    QTest::newRow("mapped device on the stick") << 253u << 0u << DriveKind::Removable;
    QTest::newRow("mapped device on the fixed disk") << 253u << 1u << DriveKind::Fixed;
    // dm-2 and dm-3 are each other's slaves, so the walk downwards has to end by itself.
    QTest::newRow("mapped devices listing each other") << 253u << 2u << DriveKind::Fixed;
    QTest::newRow("device without removable attribute") << 7u << 0u << DriveKind::Fixed;
    QTest::newRow("btrfs on the stick") << 0u << 45u << DriveKind::Removable;
    QTest::newRow("btrfs subvolume on the fixed disk") << 0u << 70u << DriveKind::Fixed;
    QTest::newRow("network share") << 0u << 50u << DriveKind::Remote;
    QTest::newRow("overlay") << 0u << 60u << DriveKind::Fixed;
    QTest::newRow("not mounted anywhere") << 0u << 99u << DriveKind::Fixed;
    // No dev/block link exists for 259:9, and the fallback is Fixed.
    QTest::newRow("unknown block device") << 259u << 9u << DriveKind::Fixed;
  }

  void classify() {
    QFETCH(unsigned, major);
    QFETCH(unsigned, minor);
    QFETCH(DriveKind, kind);
    QTemporaryDir folder;
    FakeSys sys{folder.path().toStdString()};
    const fs::path fixedPartition = sys.Device("sda", "sda1", "8:1", "0");
    const fs::path stickPartition = sys.Device("sdx", "sdx1", "8:17", "1");
    sys.Device("mmcblk0", "", "179:0", "1");
    sys.Device("loop0", "", "7:0", nullptr);
    sys.Slave(sys.Device("dm-0", "", "253:0", "0"), stickPartition);
    sys.Slave(sys.Device("dm-1", "", "253:1", "0"), fixedPartition);
    const fs::path second = sys.Device("dm-2", "", "253:2", "0");
    const fs::path third = sys.Device("dm-3", "", "253:3", "0");
    sys.Slave(second, third);
    sys.Slave(third, second);
    QCOMPARE(zd::ClassifyDevice(major, minor, sys.root.string(), kMountInfo), kind);
  }

  void missingPathCountsAsFixed() { QCOMPARE(zd::DriveKindOf("/nonexistent/zediziz"), DriveKind::Fixed); }
};

QTEST_GUILESS_MAIN(FixedDriveTest)
#include "fixed_drive_test.moc"
