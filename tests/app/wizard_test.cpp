// The recovery wizard on disk images built byte by byte.
#include <QtTest>

#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTreeWidget>

#include "app/folder_tree_model.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/partition_search.h"
#include "app/process_log.h"
#include "app/qt_message_sink.h"
#include "engine/partition.h"
#include "app/startup.h"
#include "app/wizard.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/volume_kind.h"
#include "tests/app/app_test_util.h"
#include "tests/test_disk.h"

namespace {
// Gives back the path, or an empty one when the file cannot be opened. The QFile closes as it goes
// out of scope, so the bytes are on disk before the caller opens the image.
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
  app::test::MessageRecorder messages_{app::test::MessageRecorder::Keep::CaptionAndText};
  // One folder serves the whole run, so each test gives its image a file name of its own.
  QTemporaryDir folder_;

 private slots:
  // Runs once, before the tests. The organization and application names decide which settings a
  // default-constructed QSettings opens, so the values written here stay apart from those of the
  // real program.
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("Zezovezari Labs Inc. tests");
    QCoreApplication::setApplicationName("wizard_test");
  }
  // Qt Test calls this before each test. Several tests compare the recorded messages with a
  // complete list, so nothing may be left over from the test before.
  void init() { messages_.Reset(); }

  // The same table with the setting on (the default): both volumes are
  // offered, each under its kind's name.
  void tableWithXfsAndNtfsEveryKind() {
    zr::test::Image image(16384);
    // The image size and the entries count in 512-byte sectors: the first volume takes sectors
    // 2048 to 6143, the second 8192 to 12287, and both fit into 16384 without touching.
    image.PartitionEntry(0, 0, 0x83, 2048, 4096);
    image.PartitionEntry(0, 1, 0x07, 8192, 4096);
    image.BootMark(0);
    image.XfsSuperblock(2048, 512);
    image.NtfsBootSector(8192, 4096);
    const QString path = WriteImage(folder_, image, "two-kinds.img");

    CDiskController disk;
    CMainFrame frame(disk);
    // Set before next(), because leaving the drive page is the step that reads the table and fills
    // the list.
    frame.Action(command::kNameEveryKind)->setChecked(true);
    CWizardSheet wizard(frame, false);
    wizard.show();
    QVERIFY(wizard.DrivePage()->AddImage(path));
    wizard.DrivePage()->SetMode(0);
    wizard.next();
    QTreeWidget* list = wizard.VolumePage()->List();
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("SGI (XFS) logical drive 1"));
    QCOMPARE(list->topLevelItem(1)->text(0), QString("NTFS logical drive 2"));
    QCOMPARE(disk.PartitionCount(), size_t(2));
  }

  // An E01 image is a drive of the disk inside: the drive page says what
  // the container holds, and the volume page lists that disk's volumes.
  void containerImage() {
    const QString path = ZR_FIXTURE_DIR "/containers/disk.E01";
    if (!QFile::exists(path)) QSKIP("no E01 fixture (ewfacquire missing)");
    CDiskController disk;
    CMainFrame frame(disk);
    CWizardSheet wizard(frame, false);
    wizard.show();
    QString problem;
    if (!wizard.DrivePage()->AddImage(path, &problem)) {
      QVERIFY2(problem.contains("this build has no libewf"), qPrintable(problem));
      QSKIP("this build has no libewf");
    }
    QStringList lines;
    for (int row = 0; row < wizard.DrivePage()->Information()->count(); ++row)
      lines << wizard.DrivePage()->Information()->item(row)->text();
    QVERIFY2(lines.contains("Media Type: E01 image file"), qPrintable(lines.join('|')));
    QVERIFY2(!lines.filter(QRegularExpression("^Container: E01, media 20971520 bytes, MD5 [0-9a-f]{32}")).isEmpty(),
             qPrintable(lines.join('|')));
    wizard.DrivePage()->SetMode(0);
    wizard.next();
    QCOMPARE(wizard.VolumePage()->List()->topLevelItemCount(), 2);
    QCOMPARE(disk.diskSizeBytes, uint64_t(20971520));
  }

  // One XFS and one NTFS volume in the table: with Options > List Every
  // Readable File System off, only the XFS volume is offered.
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
    // The image has the same layout as in the test above, so this option alone accounts for the
    // shorter list.
    frame.Action(command::kNameEveryKind)->setChecked(false);
    CWizardSheet wizard(frame, false);
    wizard.show();
    QVERIFY(wizard.DrivePage()->AddImage(path));
    QVERIFY(wizard.DrivePage()->isComplete());
    wizard.DrivePage()->SetMode(0);
    wizard.next();
    // Put back before the comparisons: a failing QCOMPARE or QVERIFY returns from the test at once
    // and would skip this line.
    frame.Action(command::kNameEveryKind)->setChecked(true);
    QCOMPARE(wizard.currentId(), int(CWizardSheet::kVolumePage));
    QVERIFY(messages_.shown.isEmpty());
    QTreeWidget* list = wizard.VolumePage()->List();
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("SGI (XFS) logical drive 1"));
    QCOMPARE(list->topLevelItem(0)->text(1), QString("2048"));
    // 4096 sectors of 512 bytes are 2,097,152 bytes, which is 2.000 MB at 1,048,576 bytes each.
    // The two leading spaces belong to the text.
    QCOMPARE(list->topLevelItem(0)->text(2), QString("  2.000 MB"));
    // The NTFS volume is missing from the controller's own list as well, not just from the widget,
    // so row 0 and the list head are the same XFS volume.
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

  // Without a partition table the wizard refuses to leave the drive page and points to the search
  // instead. No mode is set here, so this is what the page does by default.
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
    // The recorder keeps caption and text, joined by a bar.
    QCOMPARE(messages_.shown, QStringList{"Zoze Vovodaru Zevor|Use search for lost partition(s) option."});
  }

  // Mode 1 on a disk without a table: the quick search finds the volume at
  // sector 2,048 and the volume page offers it.
  void lostVolumeSearch() {
    zr::test::Image image(8192);
    image.XfsSuperblock(2048, 512);
    const QString path = WriteImage(folder_, image, "wiped.img");
    CDiskController disk;
    CMainFrame frame(disk);
    CWizardSheet wizard(frame, false);
    wizard.show();
    QVERIFY(wizard.DrivePage()->AddImage(path));
    wizard.DrivePage()->SetMode(1);
    QString status;  // the found-volumes window's last position, read when it reports the end
    // Read when the search reports its end, before the window closes.
    const QMetaObject::Connection ended = connect(&frame.Sink(), &QtMessageSink::searchEnded, this, [&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<CLogicalDrivesFound*>(top); found && found->isVisible()) status = found->StatusLine();
    });
    app::SetMessageHook([&](const app::MessageRequest& request) {
      messages_.shown << request.caption + "|" + request.text;
      return QMessageBox::Ok;
    });
    bool askedMethod = false;
    QTimer::singleShot(0, this, [&] {
      auto* method = qobject_cast<CDiskScanMode*>(QApplication::activeModalWidget());
      if (!method) return;
      askedMethod = true;
      method->SetMethod(0);
      method->accept();
    });
    wizard.next();
    QVERIFY(askedMethod);
    QCOMPARE(wizard.currentId(), int(CWizardSheet::kVolumePage));
    // A search that found volumes ends without a box: the log line, the
    // main window's end line and the list say it.
    QVERIFY(messages_.shown.isEmpty());
    QCOMPARE(frame.EndLineText(), QString("Quick scan of drives completed."));
    QTreeWidget* list = wizard.VolumePage()->List();
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("SGI (XFS) logical drive 1"));
    QCOMPARE(list->topLevelItem(0)->text(1), QString("2048"));
    QStringList log;
    for (const ProcessLogEntry& line : frame.ProcessLog().Lines())
      log << QString::fromStdString(line.processName + " / " + line.description);
    QVERIFY(log.contains("Searching Logical Volumes / Sectors Range 0 to 8191"));
    QCOMPARE(log.last(), QString("Completed Searching partitions / "));
    // The quick search ends on a cylinder boundary past the disk's end.
    QCOMPARE(status, QString("Scanning sector 8191 of 8191"));
    disconnect(ended);
    QCOMPARE(disk.Running.load(), 0u);
  }

  // A disk image chosen once is listed the next time the wizard opens (and
  // listed once however often it is chosen); File > Open Disk Image opens
  // the wizard on its drive page with that image selected.
  void imagesAreRememberedAndOpenDiskImageSelectsOne() {
    QSettings().remove(app::kRecentImagesSetting);
    zr::test::Image image(4096);
    const QString first = WriteImage(folder_, image, "first.img");
    const QString second = WriteImage(folder_, image, "second.img");
    CDiskController disk;
    CMainFrame frame(disk);
    {
      CWizardSheet wizard(frame, false);
      wizard.show();
      QVERIFY(wizard.DrivePage()->AddImage(first));
      QVERIFY(wizard.DrivePage()->AddImage(second));
      QVERIFY(wizard.DrivePage()->AddImage(first));  // selected again, not listed twice
      QVERIFY(!wizard.DrivePage()->AddImage(folder_.filePath("missing.img")));
    }
    QCOMPARE(CWizardSheet::RecentImages(), (QStringList{first, second}));
    auto imagesListed = [](CWizardSheet& wizard) {
      QStringList images;
      for (const PHYSICALDRIVES& drive : wizard.Drives())
        if (drive[PHYSICALDRIVES::kInterfaceType] == "File") images << QString::fromStdString(drive[PHYSICALDRIVES::kName]);
      return images;
    };
    {
      CWizardSheet wizard(frame, false);
      QCOMPARE(imagesListed(wizard), (QStringList{first, second}));
    }
    // An image that went away is not offered.
    QVERIFY(QFile::remove(second));
    QString selected;
    int wizards = 0;
    QTimer::singleShot(0, [&] {
      CWizardSheet* wizard = CWizardSheet::Active();
      QVERIFY(wizard);
      ++wizards;
      QCOMPARE(imagesListed(*wizard), QStringList{first});
      QCOMPARE(wizard->currentId(), int(CWizardSheet::kDrivePage));
      messages_.answer = QMessageBox::Yes;
      QTreeWidget* tree = wizard->DrivePage()->findChild<QTreeWidget*>();
      selected = tree && tree->currentItem() ? tree->currentItem()->text(0) : QString();
      wizard->reject();
    });
    frame.OpenDiskImage(first);
    QCOMPARE(wizards, 1);
    QCOMPARE(selected, QString("first.img"));
    QSettings().remove(app::kRecentImagesSetting);
  }

  // Finish on the bundled sample disk: the volume is mounted, the scan
  // worker fills the node store and the views show its top.
  void finishScansTheSampleVolume() {
    const QString path = folder_.filePath("sample-disk.img");
    QProcess xz;
    xz.setStandardOutputFile(path);
    xz.start("xz", {"-dc", QString(ZR_SOURCE_DIR) + "/samples/sample-disk.img.xz"});
    QVERIFY(xz.waitForFinished(60000));
    QCOMPARE(xz.exitCode(), 0);
    CDiskController disk;
    disk.storeFolder = folder_.path().toStdString();
    CMainFrame frame(disk);
    CWizardSheet wizard(frame, false);
    wizard.show();
    QVERIFY(wizard.DrivePage()->AddImage(path));
    wizard.next();
    QVERIFY(wizard.VolumePage()->SelectRow(0));
    QVERIFY(wizard.VolumePage()->validatePage());
    QVERIFY(wizard.Finished());
    wizard.hide();
    frame.WizardFinished(wizard.StatusText());
    QVERIFY(frame.Busy());
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Busy() && !frame.Running(), 60000);
    frame.JoinWorker();
    QVERIFY(messages_.shown.isEmpty());
    QVERIFY2(frame.EndLineText().startsWith("Basic Scan completed: "), qPrintable(frame.EndLineText()));
    QVERIFY(frame.EndLineText().endsWith("If the files you look for are not listed, try Tools > Turbo Scan."));
    QStringList log;
    for (const ProcessLogEntry& line : frame.ProcessLog().Lines()) log << QString::fromStdString(line.processName);
    QCOMPARE(log.mid(log.size() - 6),
             QStringList({"Disk Processing :Partition Table", "Selected SGI (XFS) logical drive 1",
                          "Processing Internal File System Structure...",
                          "Completed processing Internal File System Structure",
                          "Completed Populating Directory Structure", "End of operation"}));
    TreeNode* top = frame.TreeModel().Top();
    QVERIFY(top);
    QVERIFY(frame.TreeModel().ChildByRecord(top, 1, true));
    QCOMPARE(frame.PaneText(1), QString("Total 197.285 KB in 9 Files in 5 Folders"));  // the files' bytes
    QVERIFY(!disk.IsOpen());  // the scan closes the source when it ends

    // Leaving with an unsaved tree offers to save it; Cancel, or a save that
    // did not happen, keeps the program open.
    frame.show();
    int saves = 0;
    bool saveSucceeds = false;
    frame.saveTreeInformation = [&] {
      ++saves;
      return saveSucceeds;
    };
    messages_.shown.clear();
    messages_.answer = QMessageBox::Cancel;
    QVERIFY(!frame.close());
    QCOMPARE(messages_.shown, QStringList{"Confirm|Do you want to save scan information?"});
    messages_.answer = QMessageBox::Yes;
    QVERIFY(!frame.close());
    QCOMPARE(saves, 1);
    saveSucceeds = true;
    QVERIFY(frame.close());
    QCOMPARE(saves, 2);
  }

  void emptyVolumeListAndCancel() {
    CDiskController disk;
    CMainFrame frame(disk);
    {
      // Lives in a block of its own so that the sheet is destroyed, and its start-up choice
      // stored, before the setting is read below.
      CWizardSheet wizard(frame, true);  // "Open found Logical Drive" with nothing found
      wizard.show();
      QCOMPARE(wizard.currentId(), int(CWizardSheet::kVolumePage));
      QTreeWidget* list = wizard.VolumePage()->List();
      QCOMPARE(list->topLevelItemCount(), 1);
      QCOMPARE(list->topLevelItem(0)->text(0), QString("No Logical Drives Found"));
      // The row with the "nothing found" text is a placeholder: it counts as an item but cannot be
      // selected.
      QVERIFY(!wizard.VolumePage()->SelectRow(0));
      messages_.answer = QMessageBox::No;
      wizard.reject();
      QCOMPARE(messages_.shown, QStringList{"Confirm|Do you want to close wizard?"});
      QVERIFY(wizard.isVisible());
      wizard.SetRunOnStartup(true);
    }
    // The start-up choice is written back when the sheet goes away.
    QCOMPARE(QSettings().value("Wizard/StartUp").toInt(), 1);
    // Settings outlast the process, so the value is set back to 0 for later runs.
    QSettings().setValue("Wizard/StartUp", 0);
  }

  void sectorRangeChecks_data() {
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<qulonglong>("end");
    QTest::addColumn<QString>("problem");
    QTest::newRow("valid") << 0ull << 1000ull << "";
    // The ending sector is the last sector searched, 2047 on this disk.
    QTest::newRow("whole disk") << 0ull << 2047ull << "";
    // Both numbers lie outside the 2048 sectors, yet the start is the one reported, so it is
    // checked before the end.
    QTest::newRow("start at end") << 2048ull << 4096ull << "Start sector should be less than total sectors";
    // Equal numbers are refused, so a range covers at least two sectors.
    QTest::newRow("end not above start") << 100ull << 100ull << "End sector should be greater than start sector";
    // Sectors count from 0, so 2048 is one past the last.
    QTest::newRow("end is the sector count") << 0ull << 2048ull << "End sector should be less than total sectors";
  }
  void sectorRangeChecks() {
    QFETCH(qulonglong, start);
    QFETCH(qulonglong, end);
    QFETCH(QString, problem);
    CChooseSectorRange dialog(2048, 512);
    QCOMPARE(dialog.End(), 2047ull);  // offered: the disk's last sector
    QCOMPARE(dialog.Problem(), QString());
    dialog.SetRange(start, end);
    QCOMPARE(dialog.Problem(), problem);
  }

  // The thorough search's ending sector is searched too and is the one the
  // log names; the found-volumes window never counts past the range's last
  // sector.
  void thoroughSearchIncludesItsEndingSector() {
    zr::test::Image image(8192);
    image.XfsSuperblock(4096, 512);
    const QString path = WriteImage(folder_, image, "end-sector.img");
    CDiskController disk;
    CMainFrame frame(disk);
    CWizardSheet wizard(frame, false);
    wizard.show();
    QVERIFY(wizard.DrivePage()->AddImage(path));
    wizard.DrivePage()->SetMode(1);
    QTimer::singleShot(0, this, [&] {
      auto* method = qobject_cast<CDiskScanMode*>(QApplication::activeModalWidget());
      QVERIFY(method);
      method->SetMethod(1);
      QTimer::singleShot(0, this, [&] {
        auto* range = qobject_cast<CChooseSectorRange*>(QApplication::activeModalWidget());
        QVERIFY(range);
        range->SetRange(2048, 4096);
        range->accept();
      });
      method->accept();
    });
    QString status;
    // Read when the search reports its end, before the window closes.
    const QMetaObject::Connection ended = connect(&frame.Sink(), &QtMessageSink::searchEnded, this, [&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<CLogicalDrivesFound*>(top); found && found->isVisible()) status = found->StatusLine();
    });
    app::SetMessageHook([&](const app::MessageRequest& request) {
      messages_.shown << request.caption + "|" + request.text;
      return QMessageBox::Ok;
    });
    wizard.next();
    messages_.Reset();
    QCOMPARE(status, QString("Scanning sector 4096 of 4096"));
    disconnect(ended);
    QTreeWidget* list = wizard.VolumePage()->List();
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(1), QString("4096"));
    QStringList log;
    for (const ProcessLogEntry& line : frame.ProcessLog().Lines())
      log << QString::fromStdString(line.processName + " / " + line.description);
    QVERIFY(log.contains("Searching Logical Volumes / Sectors Range 2048 to 4096"));
  }

  // Options > DOS Code Page of Short Names: 437 until another is picked,
  // which the scans then use and the next start keeps.
  void dosCodePageOptionReachesTheScans() {
    QSettings().remove("Options/DosCodePage");
    const auto pick = [](CMainFrame& frame, const QString& page) -> QAction* {
      for (QMenu* menu : frame.menuBar()->findChildren<QMenu*>())
        if (menu->title() == "DOS &Code Page of Short Names")
          for (QAction* action : menu->actions())
            if (action->text() == page) return action;
      return nullptr;
    };
    {
      CDiskController disk;
      CMainFrame frame(disk);
      QCOMPARE(disk.dosCodePage, uint16_t(437));
      QAction* page437 = pick(frame, "437");
      QVERIFY(page437 && page437->isChecked());
      QAction* page850 = pick(frame, "850");
      QVERIFY(page850 && pick(frame, "1252") && pick(frame, "866"));
      page850->trigger();
      QCOMPARE(disk.dosCodePage, uint16_t(850));
      QVERIFY(!page437->isChecked());
    }
    CDiskController disk;
    CMainFrame frame(disk);
    QCOMPARE(disk.dosCodePage, uint16_t(850));
    QVERIFY(pick(frame, "850")->isChecked());
    QSettings().remove("Options/DosCodePage");
  }
};

QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
