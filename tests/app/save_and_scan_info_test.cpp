// Save Selected and the scan-information files through the main window, on
// the XFS image the fixture builds with mkfs.xfs.
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "app/folder_tree_model.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/process_log.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "platform/sector_device.h"
#include "preview/saving_sheet.h"
#include "tests/app/app_test_util.h"

#include <unistd.h>

#include <cstddef>

namespace {
const QString kFixtures = ZR_FIXTURE_DIR;

// The image as its own source, with the volume list the wizard would show.
bool OpenImage(CDiskController& disk, const QString& path) {
  uint32_t error = 0;
  auto device = zr::OpenSectorDevice(path.toStdString(), zr::OpenMode::Buffered, error);
  if (!device) return false;
  const uint32_t sectorSize = device->LogicalSectorSize();
  disk.AttachDevice(std::move(device), WidenUtf8(path.toStdString()), sectorSize);
  std::vector<uint8_t> sector(disk.bytesPerSector, 0);
  disk.ReadSectors(sector.data(), disk.bytesPerSector, 0);
  disk.AddPartition(disk.ProbeVolume(sector, 0));
  disk.current = disk.head;
  return disk.current != nullptr;
}

TreeNode* ChildNamed(FolderTreeModel& model, TreeNode* folder, const QString& name) {
  model.LoadAll(folder);
  for (auto& child : folder->children)
    if (child->name == name) return child.get();
  return nullptr;
}

QStringList ChildNames(FolderTreeModel& model, TreeNode* folder) {
  QStringList names;
  model.LoadAll(folder);
  for (auto& child : folder->children) names << child->name;
  return names;
}
}  // namespace

class SaveAndScanInfoTest : public QObject {
  Q_OBJECT
  QTemporaryDir work_;
  app::test::MessageRecorder messages_;

  // A scanned image in a fresh window; the caller owns both.
  void Scan(CDiskController& disk, CMainFrame& frame) {
    disk.storeFolder = work_.path().toStdString();
    QVERIFY(OpenImage(disk, kFixtures + "/xfs-v5.img"));
    frame.StartFileSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running(), 60000);
    frame.JoinWorker();
    QVERIFY(frame.TreeModel().Top());
  }

 private slots:
  void init() { messages_.Reset(); }
  void cleanup() { app::SetMessageHook({}); }

  void saveSelectedCopiesMarkedFilesExactly() {
    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame);
    FolderTreeModel& model = frame.TreeModel();
    TreeNode* root = ChildNamed(model, model.Top(), "Root");
    QVERIFY(root);
    TreeNode* sizes = ChildNamed(model, root, "sizes");
    QVERIFY(sizes);
    model.Toggle(sizes);

    QTemporaryDir destination;
    QVERIFY(frame.StartSave(destination.path(), model.MarkedList()));
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 60000);
    frame.JoinWorker();
    QVERIFY(messages_.shown.contains("Saving data completed."));

    QString savedFolder;
    for (QDirIterator it(destination.path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();) {
      const QString path = it.next();
      if (it.fileName() == "sizes") savedFolder = path;
    }
    QVERIFY2(!savedFolder.isEmpty(), "no folder \"sizes\" saved");
    const QDir original(kFixtures + "/xfs-content/sizes");
    const QStringList files = original.entryList(QDir::Files);
    QCOMPARE(files.size(), 6);
    for (const QString& name : files) {
      QFile want(original.filePath(name)), got(savedFolder + "/" + name);
      QVERIFY2(got.open(QIODevice::ReadOnly), qPrintable(name));
      QVERIFY(want.open(QIODevice::ReadOnly));
      QVERIFY2(got.readAll() == want.readAll(), qPrintable(name));
    }
  }

  // What the saving sheet says reaches the walk: with "&Save deleted files"
  // unticked a deleted file stays behind (and the setting remembers it),
  // and a ticked exclusion leaves out its extension whatever the case.
  void saveSelectedAppliesTheSavingOptions() {
    QStandardPaths::setTestModeEnabled(true);
    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame);
    FolderTreeModel& model = frame.TreeModel();
    TreeNode* root = ChildNamed(model, model.Top(), "Root");
    QVERIFY(root);
    TreeNode* shortFolder = ChildNamed(model, root, "short");
    TreeNode* patch = ChildNamed(model, root, "patch");
    QVERIFY(shortFolder && patch);

    // "short/a" as a reader reports a deleted file: without the live flag.
    CNodeStore& store = *disk.store;
    store.Flush();
    NodeRecord folder;
    QVERIFY(store.ReadRecord(shortFolder->record, folder));
    std::vector<uint64_t> children;
    store.ReadChildIndices(folder.childBlock, children);
    bool patched = false;
    for (uint64_t index : children) {
      NodeRecord record;
      auto node = store.GetfileInfo(index);
      if (!node || node->name != u"a" || !store.ReadRecord(index, record)) continue;
      const uint16_t flags = record.flags & ~NodeFlags::kLive;
      QCOMPARE(pwrite(store.entriesFd, &flags, sizeof flags, 60 * index + offsetof(NodeRecord, flags)),
               ssize_t(sizeof flags));
      patched = true;
    }
    QVERIFY(patched);
    store.DropReadWindows();
    model.Toggle(shortFolder);
    model.Toggle(patch);

    QTemporaryDir destination;
    app::SetMessageHook([this](const app::MessageRequest& request) {
      messages_.shown << request.text;
      return request.caption == "Confirm" ? QMessageBox::Yes : QMessageBox::Ok;
    });
    QTimer::singleShot(0, [&] {
      auto* sheet = qobject_cast<preview::CZezovezariDataSavingSheet*>(QApplication::activeModalWidget());
      QVERIFY(sheet);
      preview::CHMSaveDataToDiscPage* page = sheet->Page();
      QVERIFY(page->programBox->isChecked());  // saving deleted files is the default
      page->programBox->setChecked(false);
      page->destinationEdit->setText(destination.path());
      page->ignoreBox->setChecked(true);
      page->extensionEdit->setText("BIN");
      page->addButton->click();
      sheet->OkButton()->click();
    });
    frame.SaveSelected();
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 60000);
    frame.JoinWorker();
    QVERIFY(messages_.shown.contains("Saving data completed."));
    QCOMPARE(QSettings().value("Saving/SaveDeleted").toInt(), 0);

    QStringList saved;
    for (QDirIterator it(destination.path(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();) {
      it.next();
      saved << it.fileName();
    }
    QVERIFY2(saved.contains("bb") && saved.contains("sub") && saved.contains("patch"), qPrintable(saved.join(',')));
    QVERIFY2(!saved.contains("a"), "the deleted file was saved");
    for (const QString& name : saved) QVERIFY2(!name.endsWith(".bin"), qPrintable(name));
    QSettings().remove("Saving/SaveDeleted");
  }

  void treeInformationSavedThenLoadedShowsTheSameTree() {
    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame);
    FolderTreeModel& model = frame.TreeModel();
    const QStringList top = ChildNames(model, model.Top());
    const QStringList rootChildren = ChildNames(model, ChildNamed(model, model.Top(), "Root"));
    QVERIFY(rootChildren.contains("sizes"));

    // The extension is added to a name chosen without it.
    const QString chosen = work_.filePath("scan");
    QVERIFY(frame.SaveScanInformationTo(chosen, true));
    QVERIFY(QFile::exists(chosen + ".hmt"));
    QVERIFY(frame.TreeSaved());

    QVERIFY(frame.LoadScanInformationFrom(chosen + ".hmt", true));
    QVERIFY(model.Top());
    QCOMPARE(ChildNames(model, model.Top()), top);
    QCOMPARE(ChildNames(model, ChildNamed(model, model.Top(), "Root")), rootChildren);
    QCOMPARE(disk.current, disk.head);
    QVERIFY(disk.current && disk.current->owner == &disk);

    // A file that is not scan information leaves the window without a tree.
    QFile bad(work_.filePath("bad.hmt"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not scan information");
    bad.close();
    QVERIFY(!frame.LoadScanInformationFrom(bad.fileName(), true));
    QVERIFY(model.IsEmpty());
    QVERIFY(frame.ProcessLog().Lines().back().processName == "Not a valid Disk scan information");
  }
};

QTEST_MAIN(SaveAndScanInfoTest)
#include "save_and_scan_info_test.moc"
