// Drive records from a fake /sys tree.
#include <QtTest>

#include "app/drive_discovery.h"

namespace {
// Creates the missing parent folders first, so one call can name a deep path such as
// block/sda/device/model. The QFile closes when the function returns, so the content is on disk
// before EnumerateDrives reads it. A failed QVERIFY leaves only this helper, and the calling test
// runs on.
void Write(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}
}  // namespace

class DriveDiscoveryTest : public QObject {
  Q_OBJECT
 private slots:
  void fakeSysTree() {
    QTemporaryDir sys;
    const QString block = sys.filePath("block");
    // A SATA disk of 500,107,862,016 bytes with a serial in the VPD page.
    Write(block + "/sda/size", "976773168\n");
    Write(block + "/sda/removable", "0\n");
    Write(block + "/sda/queue/logical_block_size", "512\n");
    Write(block + "/sda/device/model", "WDC WD5000AAKX-0\n");
    Write(block + "/sda/device/vendor", "ATA     \n");
    Write(block + "/sda/device/rev", "1H15\n");
    // The length 4 must be given because the header starts with a zero byte, which would end a C
    // string. Its last byte, 0x0d = 13, counts the text that follows: two spaces and the 11
    // characters of WD-WCC2E123. The serial expected below has lost the spaces.
    Write(block + "/sda/device/vpd_pg80", QByteArray("\x00\x80\x00\x0d", 4) + "  WD-WCC2E123");
    // A card reader without a card: size 0, not listed.
    Write(block + "/sdb/size", "0\n");
    Write(block + "/sdb/removable", "1\n");
    // An NVMe drive with 4,096-byte sectors and its serial and firmware files.
    Write(block + "/nvme0n1/size", "1048576\n");
    // The size file counts 512-byte units whatever the sector size is: 1048576 * 512 = 536870912
    // bytes, and divided by 4096 that gives the 131072 sectors expected below.
    Write(block + "/nvme0n1/queue/logical_block_size", "4096\n");
    Write(block + "/nvme0n1/device/model", "Fast NVMe 512\n");
    Write(block + "/nvme0n1/device/serial", "S4EWNX0N123456  \n");
    // The two leading underscores must not reach the firmware field.
    Write(block + "/nvme0n1/device/firmware_rev", "__2B2QEXM7\n");
    // A USB stick of 512 MiB without serial.
    Write(block + "/sdc/size", "1048576\n");
    Write(block + "/sdc/removable", "1\n");
    Write(block + "/sdc/device/model", "Cruzer\n");
    Write(block + "/sdc/device/vendor", "SanDisk\n");
    // Loop devices belong to attached images, which are added as images.
    Write(block + "/loop0/size", "2048\n");

    const std::vector<PHYSICALDRIVES> drives = EnumerateDrives(sys.path().toStdString());
    // Guards the indexing below, since QCOMPARE leaves the test on a mismatch. The drives are
    // expected as nvme0n1, sda, sdc, which is not the order they were written in.
    QCOMPARE(drives.size(), size_t(3));
    const PHYSICALDRIVES& nvme = drives[0];
    const PHYSICALDRIVES& sata = drives[1];
    const PHYSICALDRIVES& stick = drives[2];

    // Compares the whole array, so a value in the wrong field fails too. The vendor ATA is left
    // out of the model, while the stick below keeps SanDisk; the model ends in the last character
    // of the device name.
    QCOMPARE(sata.field, (std::array<std::string, 11>{
                             "sda", "Fixed hard disk media", "SCSI", "976773168", "60801", "255", "465.76 GB",
                             "WD-WCC2E123", "1H15", "WDC WD5000AAKX-0-a", "512"}));
    QCOMPARE(nvme[PHYSICALDRIVES::kInterfaceType], std::string("NVMe"));
    QCOMPARE(nvme[PHYSICALDRIVES::kTotalSectors], std::string("131072"));  // 512 MiB in 4 KiB sectors
    QCOMPARE(nvme[PHYSICALDRIVES::kBytesPerSector], std::string("4096"));
    QCOMPARE(nvme[PHYSICALDRIVES::kDisplaySize], std::string("512.00 MB"));
    QCOMPARE(nvme[PHYSICALDRIVES::kSerial], std::string("S4EWNX0N123456"));
    QCOMPARE(nvme[PHYSICALDRIVES::kFirmware], std::string("2B2QEXM7"));
    QCOMPARE(nvme[PHYSICALDRIVES::kModel], std::string("Fast NVMe 512-1"));
    QCOMPARE(stick[PHYSICALDRIVES::kMediaType], std::string("Removable Media"));
    QCOMPARE(stick[PHYSICALDRIVES::kSerial], std::string("N/A"));
    QCOMPARE(stick[PHYSICALDRIVES::kModel], std::string("SanDisk Cruzer-c"));

    const DriveRecord record = sata.ToDriveRecord();
    QCOMPARE(record.name, std::string("sda"));
    QCOMPARE(record.totalSectors, uint64_t(976773168));
    QCOMPARE(record.bytesPerSector, 512u);
  }

  void missingSysTree() { QVERIFY(EnumerateDrives("/nonexistent").empty()); }

  void imageFile() {
    QTemporaryDir folder;
    const QString path = folder.filePath("disk.img");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 3 << 20 is 3145728 bytes, which makes 6144 sectors of 512 bytes.
    QVERIFY(file.resize(3 << 20));
    file.close();
    PHYSICALDRIVES record;
    QVERIFY(DescribeImageFile(path.toStdString(), record));
    QCOMPARE(record[PHYSICALDRIVES::kName], path.toStdString());
    QCOMPARE(record[PHYSICALDRIVES::kTotalSectors], std::string("6144"));
    QCOMPARE(record[PHYSICALDRIVES::kDisplaySize], std::string("3.00 MB"));
    QCOMPARE(record[PHYSICALDRIVES::kModel], std::string("disk.img"));
    QVERIFY(!DescribeImageFile(folder.filePath("missing.img").toStdString(), record));
  }

  // An E01 is a drive of the media inside, its kind and stored hashes said.
  void containerImage() {
    const std::string path = ZR_FIXTURE_DIR "/containers/disk.E01";
    if (!QFile::exists(QString::fromStdString(path))) QSKIP("no E01 fixture (ewfacquire missing)");
    PHYSICALDRIVES record;
    std::string container, reason;
    if (!DescribeImageFile(path, record, &container, &reason)) {
      // Only the missing library may turn a failure into a skip; a failure for another reason
      // fails the test here.
      QVERIFY2(reason.find("this build has no libewf") != std::string::npos, reason.c_str());
      QSKIP("this build has no libewf");
    }
    QCOMPARE(record[PHYSICALDRIVES::kMediaType], std::string("E01 image file"));
    QCOMPARE(record[PHYSICALDRIVES::kTotalSectors], std::string("40960"));
    // rfind with position 0 tests for a prefix. The byte count agrees with the sectors above:
    // 40960 * 512 = 20971520.
    QVERIFY2(container.rfind("E01, media 20971520 bytes, MD5 ", 0) == 0, container.c_str());
    QVERIFY2(container.find(", SHA1 ") != std::string::npos, container.c_str());
  }
};

QTEST_GUILESS_MAIN(DriveDiscoveryTest)
#include "drive_discovery_test.moc"
