// The recovery wizard on disk images built byte by byte.
#include <QtTest>

#include <QTreeWidget>

#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/partition_search.h"
#include "app/wizard.h"
#include "engine/disk_controller.h"
#include "engine/volume_kind.h"
#include "tests/test_disk.h"

namespace {
QString WriteImage(const QTemporaryDir& folder, const zr::test::Image& image, const char* name) {
  const QString path = folder.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<qint64>(image.bytes.size()));
  return path;
}
}  // namespace

class WizardTest : public QObject {
  Q_OBJECT
  QStringList shown_;
  QMessageBox::StandardButton answer_ = QMessageBox::Ok;
  QTemporaryDir folder_;

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("Zezovezari Labs Inc. tests");
    QCoreApplication::setApplicationName("wizard_test");
    app::SetMessageHook([this](const app::MessageRequest& request) {
      shown_ << request.caption + "|" + request.text;
      return answer_;
    });
  }
  void init() {
    shown_.clear();
    answer_ = QMessageBox::Ok;
  }

  // One XFS and one NTFS volume in the table: only the XFS volume is offered.
  void tableWithXfsAndNtfs() {
    zr::test::Image image(16384);
    image.PartitionEntry(0, 0, 0x83, 2048, 4096);
    image.PartitionEntry(0, 1, 0x07, 8192, 4096);
    image.BootMark(0);
    image.XfsSuperblock(2048, 512);
    image.NtfsBootSector(8192, 4096);
    const QString path = WriteImage(folder_, image, "two-volumes.img");

    CDiskController disk;
    CMainFrame frame(disk);
    CWizardSheet wizard(frame, false);
    wizard.show();
    QVERIFY(wizard.DrivePage()->AddImage(path));
    QVERIFY(wizard.DrivePage()->isComplete());
    wizard.DrivePage()->SetMode(0);
    wizard.next();
    QCOMPARE(wizard.currentId(), int(CWizardSheet::kVolumePage));
    QVERIFY(shown_.isEmpty());
    QTreeWidget* list = wizard.VolumePage()->List();
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("SGI (XFS) logical drive 1"));
    QCOMPARE(list->topLevelItem(0)->text(1), QString("2048"));
    QCOMPARE(list->topLevelItem(0)->text(2), QString("  2.000 MB"));
    QCOMPARE(disk.PartitionCount(), size_t(1));
    QCOMPARE(disk.head->VolumeKind, uint32_t(volume_kind::kXfs));
    QVERIFY(!wizard.VolumePage()->isComplete());  // Finish greyed until a row is chosen
    QVERIFY(wizard.VolumePage()->SelectRow(0));
    QVERIFY(wizard.VolumePage()->isComplete());
    const auto lines = frame.ProcessLog().Lines();
    QVERIFY(!lines.empty());
    QCOMPARE(QString::fromStdString(lines.back().processName), QString("Disk Processing :Partition Table"));
    QVERIFY(QString::fromStdString(lines.back().description).endsWith(",  two-volumes.img, Serial:N/A"));
  }

  void noTableStaysOnDrivePage() {
    zr::test::Image image(4096);
    const QString path = WriteImage(folder_, image, "blank.img");
    CDiskController disk;
    CMainFrame frame(disk);
    CWizardSheet wizard(frame, false);
    wizard.show();
    QVERIFY(wizard.DrivePage()->AddImage(path));
    wizard.next();
    QCOMPARE(wizard.currentId(), int(CWizardSheet::kDrivePage));
    QCOMPARE(shown_, QStringList{"Zoze Vovodaru Zevor|Use search for lost partition(s) option."});
  }

  void emptyVolumeListAndCancel() {
    CDiskController disk;
    CMainFrame frame(disk);
    {
      CWizardSheet wizard(frame, true);  // "Open found Logical Drive" with nothing found
      wizard.show();
      QCOMPARE(wizard.currentId(), int(CWizardSheet::kVolumePage));
      QTreeWidget* list = wizard.VolumePage()->List();
      QCOMPARE(list->topLevelItemCount(), 1);
      QCOMPARE(list->topLevelItem(0)->text(0), QString("No Logical Drives Found"));
      QVERIFY(!wizard.VolumePage()->SelectRow(0));
      answer_ = QMessageBox::No;
      wizard.reject();
      QCOMPARE(shown_, QStringList{"Confirm|Do you want to close wizard?"});
      QVERIFY(wizard.isVisible());
      wizard.SetRunOnStartup(true);
    }
    // The start-up choice is written back when the sheet goes away.
    QCOMPARE(QSettings().value("Wizard/StartUp").toInt(), 1);
    QSettings().setValue("Wizard/StartUp", 0);
  }

  void sectorRangeChecks_data() {
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<qulonglong>("end");
    QTest::addColumn<QString>("problem");
    QTest::newRow("valid") << 0ull << 1000ull << "";
    QTest::newRow("whole disk") << 0ull << 2048ull << "";
    QTest::newRow("start at end") << 2048ull << 4096ull << "Start sector should be less than total sectors";
    QTest::newRow("end not above start") << 100ull << 100ull << "End sector should be greater than start sector";
    QTest::newRow("end beyond disk") << 0ull << 2049ull << "End sector should be less than total sectors";
  }
  void sectorRangeChecks() {
    QFETCH(qulonglong, start);
    QFETCH(qulonglong, end);
    QFETCH(QString, problem);
    QCOMPARE(CheckSectorRange(start, end, 2048), problem);
    CChooseSectorRange dialog(2048, 512);
    dialog.SetRange(start, end);
    QCOMPARE(dialog.Problem(), problem);
  }
};

QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
