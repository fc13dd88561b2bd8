// Save Selected and the scan-information files through the main window, on
// the XFS image the fixture builds with mkfs.xfs.
#include <QDirIterator>
#include <QFile>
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
  QStringList messages_;

  // A scanned image in a fresh window; the caller owns both.
  void Scan(CDiskController& disk, CMainFrame& frame) {
    QVERIFY(OpenImage(disk, kFixtures + "/xfs-v5.img"));
    frame.StartFileSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running(), 60000);
    frame.JoinWorker();
    QVERIFY(frame.TreeModel().Top());
  }

 private slots:
  void init() {
    messages_.clear();
    app::SetMessageHook([this](const app::MessageRequest& request) {
      messages_ << request.text;
      return QMessageBox::Ok;
    });
  }
  void cleanup() { app::SetMessageHook({}); }

  void saveSelectedCopiesMarkedFilesExactly() {
    CDiskController disk;
    disk.storeFolder = work_.path().toStdString();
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
    QVERIFY(messages_.contains("Saving data completed."));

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

  void treeInformationSavedThenLoadedShowsTheSameTree() {
    CDiskController disk;
    disk.storeFolder = work_.path().toStdString();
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
