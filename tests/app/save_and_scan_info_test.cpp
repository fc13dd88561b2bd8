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
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_texts.h"
#include "app/contents_model.h"
#include "app/folder_tree_model.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/process_log.h"
#include "app/qt_message_sink.h"
#include "app/wizard.h"
#include "engine/store_folder.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "engine/partition.h"
#include "platform/sector_device.h"
#include "preview/saving_sheet.h"
#include "tests/app/app_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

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

// The image read slowly: every read of 1 MiB or more (file content) takes
// 250 ms, so a save is still inside a 3 MiB file when the test acts.
class SlowDevice final : public zr::SectorDevice {
 public:
  explicit SlowDevice(std::unique_ptr<zr::SectorDevice> inner) : inner_(std::move(inner)) {}
  zr::DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) override {
    if (byteCount >= (1u << 20)) {
      ++largeReads;
      QThread::msleep(250);
    }
    return inner_->ReadAt(buffer, byteCount, offset);
  }
  uint64_t SizeInBytes() const override { return inner_->SizeInBytes(); }
  uint32_t LogicalSectorSize() const override { return inner_->LogicalSectorSize(); }
  std::atomic<int> largeReads{0};  // started

 private:
  std::unique_ptr<zr::SectorDevice> inner_;
};

// The record index of the entry at a path below "Root" ("sizes/three-mib").
uint64_t IndexOf(CNodeStore& store, const QString& path) {
  uint64_t index = node_store::kRootIndex;
  for (const QString& part : path.split('/')) {
    auto folder = store.GetfileInfo(index);
    if (!folder) return 0;
    std::vector<uint64_t> children;
    store.ReadChildIndices(folder->firstChildBlock, children);
    index = 0;
    for (uint64_t child : children)
      if (auto node = store.GetfileInfo(child); node && NameForLinux(node->name) == part.toStdString()) index = child;
    if (index == 0) return 0;
  }
  return index;
}
}  // namespace

class SaveAndScanInfoTest : public QObject {
  Q_OBJECT
  QTemporaryDir work_;
  app::test::MessageRecorder messages_;

  // A scanned image in a fresh window; the caller owns both.
  void Scan(CDiskController& disk, CMainFrame& frame, const QString& image = "xfs-v5.img") {
    disk.storeFolder = work_.path().toStdString();
    QVERIFY(OpenImage(disk, image.startsWith('/') ? image : kFixtures + "/" + image));
    frame.StartFileSystemScan();
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running(), 60000);
    frame.JoinWorker();
    QVERIFY(frame.TreeModel().Top());
  }

  // Marks folder "sizes", saves it and compares every file with the one
  // the image was made from.
  void SaveSizesAndCompare(CMainFrame& frame) {
    FolderTreeModel& model = frame.TreeModel();
    TreeNode* root = ChildNamed(model, model.Top(), "Root");
    QVERIFY(root);
    TreeNode* sizes = ChildNamed(model, root, "sizes");
    QVERIFY(sizes);
    model.Toggle(sizes);

    QTemporaryDir destination;
    messages_.shown.clear();
    QVERIFY(frame.StartSave(destination.path(), model.MarkedList()));
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 60000);
    frame.JoinWorker();
    // The end says what was saved and where, and offers the folder.
    QVERIFY(messages_.shown.isEmpty());
    QVERIFY2(frame.EndLineText().startsWith("Saving data completed ("), qPrintable(frame.EndLineText()));
    QVERIFY(frame.EndLineText().contains(" saved, 0 failed, 0 skipped, 0 damaged) into " + destination.path() + "."));
    QVERIFY(frame.OpenFolderOffered());
    QCOMPARE(frame.SavedFolder(), destination.path());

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
    model.Toggle(sizes);
  }

  // What the window shows of a tree: the names under the top and under
  // "Root", the marked list and the totals pane.
  struct Shown {
    QStringList top, root;
    std::vector<uint64_t> marked;
    QString totals, marks;
    bool operator==(const Shown&) const = default;
  };
  Shown WhatIsShown(CMainFrame& frame) {
    FolderTreeModel& model = frame.TreeModel();
    Shown shown;
    if (!model.Top()) return shown;
    shown.top = ChildNames(model, model.Top());
    if (TreeNode* root = ChildNamed(model, model.Top(), "Root")) shown.root = ChildNames(model, root);
    shown.marked = model.MarkedList();
    shown.totals = frame.PaneText(1);
    shown.marks = frame.PaneText(2);
    return shown;
  }
  // Marks "Root/sizes" and refreshes the marked totals.
  void MarkSizes(CMainFrame& frame) {
    FolderTreeModel& model = frame.TreeModel();
    TreeNode* sizes = ChildNamed(model, ChildNamed(model, model.Top(), "Root"), "sizes");
    QVERIFY(sizes);
    model.Toggle(sizes);
    frame.RefreshMarkedTotals();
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
    SaveSizesAndCompare(frame);
  }

  // What the saving sheet says reaches the walk: with "&Save deleted files"
  // unticked a deleted file stays behind (and the setting remembers it),
  // and a ticked exclusion leaves out its extension whatever the case.
  void saveSelectedAppliesTheSavingOptions() {
    QStandardPaths::setTestModeEnabled(true);
    // The default, whatever a run stopped before its end left behind: the
    // sheet is checked for it.
    QSettings().remove("Saving/SaveDeleted");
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
    QVERIFY2(frame.EndLineText().startsWith("Saving data completed ("), qPrintable(frame.EndLineText()));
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

  // A destination on a file system mounted from the source (the image on
  // a loop device here) gets a warning naming why after the sheet's own
  // question: No saves nothing, Yes saves there.
  void saveOntoTheSourceAsksFirst() {
    if (::geteuid() != 0 ||
        std::system("command -v losetup > /dev/null && command -v mkfs.ext4 > /dev/null") != 0)
      QSKIP("needs root, losetup and mkfs.ext4 to mount an image");
    QTemporaryDir work;
    const QString image = work.filePath("disk.img"), mounted = work.filePath("mnt");
    QVERIFY(QDir().mkpath(mounted) && QDir().mkpath(work.filePath("content")));
    QFile note(work.filePath("content/note.txt"));
    QVERIFY(note.open(QIODevice::WriteOnly) && note.write("kept safe\n") == 10);
    note.close();
    const std::string quotedImage = "'" + image.toStdString() + "'";
    if (std::system(("truncate -s 16M " + quotedImage + " && mkfs.ext4 -q -F -d '" +
                     work.filePath("content").toStdString() + "' " + quotedImage)
                        .c_str()) != 0)
      QSKIP("mkfs.ext4 -d failed");
    std::string loop;
    if (FILE* attach = ::popen(("losetup -f --show " + quotedImage + " 2> /dev/null").c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, attach)) loop = line;
      ::pclose(attach);
    }
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.empty()) QSKIP("no free loop device");
    struct Detach {
      std::string loop, mounted;
      ~Detach() {
        std::system(("umount '" + mounted + "' 2> /dev/null").c_str());
        std::system(("losetup -d " + loop).c_str());
      }
    } detach{loop, mounted.toStdString()};
    if (std::system(("mount " + loop + " '" + mounted.toStdString() + "' 2> /dev/null").c_str()) != 0)
      QSKIP("the image does not mount");
    const QString out = mounted + "/out";
    QVERIFY(QDir().mkpath(out));

    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame, image);
    FolderTreeModel& model = frame.TreeModel();
    TreeNode* root = ChildNamed(model, model.Top(), "Root");
    QVERIFY(root);
    model.Toggle(root);

    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
      messages_.shown.clear();
      app::SetMessageHook([&](const app::MessageRequest& request) {
        messages_.shown << request.text;
        if (request.icon == QMessageBox::Warning) return answer;
        return request.caption == "Confirm" ? QMessageBox::Yes : QMessageBox::Ok;
      });
      QTimer::singleShot(0, [&] {
        auto* sheet = qobject_cast<preview::CZezovezariDataSavingSheet*>(QApplication::activeModalWidget());
        QVERIFY(sheet);
        sheet->Page()->destinationEdit->setText(out);
        sheet->OkButton()->click();
      });
      frame.SaveSelected();
      QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 60000);
      frame.JoinWorker();
      const QString warning = "The folder is on the source: " + out + " is on a file system mounted from " +
                              QString::fromStdString(loop) + ", whose backing file is " + image + ".";
      bool warned = false;
      for (const QString& text : messages_.shown) warned = warned || text.section('\n', 0, 0) == warning;
      QVERIFY2(warned, qPrintable(messages_.shown.join(" | ")));
      if (answer == QMessageBox::No) {
        QVERIFY2(QDir(out).isEmpty(), "saved after No");
      } else {
        QVERIFY2(frame.EndLineText().startsWith("Saving data completed ("), qPrintable(frame.EndLineText()));
        QStringList saved;
        for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) saved << it.next();
        QVERIFY2(saved.contains(out + "/#/Root/note.txt"), qPrintable(saved.join(",")));
      }
    }
    messages_.Reset();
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
    QVERIFY(disk.current && disk.current->Controller() == &disk);
    // What the loaded tree saves is the files' content, not zeros.
    SaveSizesAndCompare(frame);

    // A file that is not scan information leaves the window without a tree.
    QFile bad(work_.filePath("bad.hmt"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not scan information");
    bad.close();
    QVERIFY(!frame.LoadScanInformationFrom(bad.fileName(), true));
    QVERIFY(model.IsEmpty());
    QVERIFY(frame.ProcessLog().Lines().back().processName == "Not a valid Disk scan information");
  }

  // A Turbo Scan that ends without a new tree (stopped here as soon as it
  // starts; a reader without one ends the same way) leaves the tree, its
  // marks and totals as they were.
  void abortedTurboScanKeepsTheTree() {
    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame);
    MarkSizes(frame);
    const Shown before = WhatIsShown(frame);
    QVERIFY(!before.marked.empty());
    QMetaObject::Connection stop = connect(&frame.Sink(), &QtMessageSink::logLine, this, [&](const ProcessLogEntry& line) {
      if (line.processName.rfind("Started turbo scan", 0) == 0) disk.Running = 0;
    });
    messages_.shown.clear();
    frame.TurboScan();
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 60000);
    frame.JoinWorker();
    disconnect(stop);
    QVERIFY(messages_.shown.isEmpty());
    QCOMPARE(frame.EndLineText(), QString("Turbo Scan aborted."));
    const Shown after = WhatIsShown(frame);
    QCOMPARE(after.top, before.top);
    QCOMPARE(after.root, before.root);
    QCOMPARE(after.marked, before.marked);
    QCOMPARE(after.totals, before.totals);
    QCOMPARE(after.marks, before.marks);
    // And the kept tree still saves the right content.
    MarkSizes(frame);
    SaveSizesAndCompare(frame);
  }

  // The status bar's numbers on a real volume: the totals are the files'
  // bytes (the list shows folders without a size), the marked totals stay
  // after a save while the ticks do, and a new wizard run shows the new
  // volume's totals.
  void statusBarNumbers() {
    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame);
    CNodeStore& store = *disk.store;
    store.Flush();
    uint64_t bytes = 0, files = 0, folderBytes = 0;
    NodeRecord record;
    for (uint64_t i = node_store::kFirstEntryIndex; i < store.RecordCount(); ++i) {
      if (!store.ReadRecord(i, record)) continue;
      if (record.flags & NodeFlags::kFolder)
        folderBytes += record.size;
      else
        bytes += record.size, ++files;
    }
    QVERIFY2(folderBytes > 0, "the volume's folders have sizes of their own");
    QCOMPARE(disk.Totals().bytes, bytes);
    QCOMPARE(disk.Totals().files, files);
    QCOMPARE(frame.PaneText(1), QString::fromStdString(app::TotalsText(bytes, uint32_t(files),
                                                                       uint32_t(disk.Totals().folders), false)));

    uint64_t sizesBytes = 0;
    for (const QFileInfo& file : QDir(kFixtures + "/xfs-content/sizes").entryInfoList(QDir::Files))
      sizesBytes += uint64_t(file.size());
    MarkSizes(frame);
    const QString marked = QString::fromStdString(app::TotalsText(sizesBytes, 6, 1, true));
    QCOMPARE(frame.PaneText(2), marked);
    QTemporaryDir destination;
    QVERIFY(frame.StartSave(destination.path(), frame.TreeModel().MarkedList()));
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 60000);
    frame.JoinWorker();
    QVERIFY2(frame.EndLineText().startsWith("Saving data completed ("), qPrintable(frame.EndLineText()));
    QCOMPARE(frame.PaneText(2), marked);

    // A new wizard run on another volume: its totals, no marks.
    messages_.shown.clear();
    QTimer::singleShot(0, [&] {
      CWizardSheet* wizard = CWizardSheet::Active();
      QVERIFY(wizard);
      QVERIFY(wizard->DrivePage()->AddImage(kFixtures + "/xfs-v4.img"));
      wizard->DrivePage()->SetMode(0);
      wizard->next();
      QVERIFY(wizard->VolumePage()->SelectRow(0));
      wizard->button(QWizard::FinishButton)->click();
    });
    frame.RunWizard();
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 60000);
    frame.JoinWorker();
    QVERIFY(disk.DevicePath().find("xfs-v4.img") != std::string::npos);
    QCOMPARE(frame.PaneText(1), QString::fromStdString(app::TotalsText(disk.Totals().bytes, uint32_t(disk.Totals().files),
                                                                       uint32_t(disk.Totals().folders), false)));
    QVERIFY(frame.PaneText(2).isEmpty());
    QVERIFY(frame.TreeModel().MarkedList().empty());
  }

  // Turbo Scan on an XFS volume the kernel deleted files from: the deleted
  // entries turn up under their own folders marked deleted, every live entry
  // stays, and the log names the volume as the volume list does.
  void turboScanListsDeletedXfsEntries() {
    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame, "xfs-v5-deleted.img");
    FolderTreeModel& model = frame.TreeModel();
    ContentsModel& contents = frame.Contents();
    auto listed = [&](const QStringList& path) {  // name -> live, of the folder at path below the top
      QMap<QString, bool> entries;
      TreeNode* folder = model.Top();
      for (const QString& name : path) folder = folder ? ChildNamed(model, folder, name) : nullptr;
      if (!folder) return entries;
      contents.ShowFolder(folder);
      for (int row = 0; row < int(contents.EntryCount()); ++row)
        entries.insert(contents.Entry(row).name, contents.Entry(row).live);
      return entries;
    };
    const QList<QStringList> folders = {{"Root", "short"}, {"Root", "block"}, {"Root", "node"}};
    QList<QMap<QString, bool>> before;
    for (const QStringList& path : folders) before << listed(path);
    QVERIFY(before[0].contains("a.txt") && !before[0].contains("dddd.txt"));
    QVERIFY(!before[1].contains("gone"));
    const qsizetype logBefore = frame.ProcessLog().Lines().size();
    messages_.shown.clear();

    frame.TurboScan();
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 120000);
    frame.JoinWorker();
    QVERIFY(messages_.shown.isEmpty());
    QVERIFY(frame.EndLineText().startsWith("Turbo Scan completed: "));
    for (qsizetype i = 0; i < folders.size(); ++i) {
      const QMap<QString, bool> after = listed(folders[i]);
      for (auto it = before[i].begin(); it != before[i].end(); ++it)
        QVERIFY2(after.value(it.key(), false), qPrintable(folders[i].join('/') + "/" + it.key() + " is no longer live"));
    }
    const QMap<QString, bool> shortAfter = listed({"Root", "short"});
    QVERIFY(shortAfter.contains("dddd.txt") && !shortAfter.value("dddd.txt"));
    const QMap<QString, bool> blockAfter = listed({"Root", "block"});
    for (const char* name : {"entry-05.txt", "entry-33.txt", "big.bin", "mid.bin", "gone"})
      QVERIFY2(blockAfter.contains(name) && !blockAfter.value(name), name);
    const QMap<QString, bool> gone = listed({"Root", "block", "gone"});
    QVERIFY(gone.contains("notes.txt") && !gone.value("notes.txt"));
    QVERIFY(gone.contains("inner") && !gone.value("inner"));
    QVERIFY(listed({"Root", "node"}).contains("node-directory-entry-number-0100"));

    // The designed lines around the scan, naming the volume.
    std::vector<ProcessLogEntry> lines = frame.ProcessLog().Lines();
    lines.erase(lines.begin(), lines.begin() + logBefore);
    QVERIFY(lines.size() >= 3);
    // The end-of-work line closes the log; the scan's own last line is before it.
    QCOMPARE(QString::fromStdString(lines.back().processName), QString("End of operation"));
    lines.pop_back();
    QCOMPARE(QString::fromStdString(lines.front().processName),
             QString("Started turbo scan of SGI (XFS) logical drive 1"));
    QCOMPARE(QString::fromStdString(lines.front().description), QString("-----------------------------------"));
    QCOMPARE(QString::fromStdString(lines.back().processName),
             QString("Completed turbo scan of SGI (XFS) logical drive 1"));
    QCOMPARE(lines.back().icon, uint8_t(kLogCompleted));
  }

  // Cancel after the wizard opened a drive: the tree, marks, totals and
  // the source are the ones from before.
  void cancelledWizardKeepsEverything() {
    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame);
    MarkSizes(frame);
    const Shown before = WhatIsShown(frame);
    messages_.answer = QMessageBox::Yes;  // "Do you want to close wizard?"
    QTimer::singleShot(0, [&] {
      CWizardSheet* wizard = CWizardSheet::Active();
      QVERIFY(wizard);
      QVERIFY(wizard->DrivePage()->AddImage(kFixtures + "/ext4.img"));
      wizard->DrivePage()->SetMode(0);
      wizard->next();
      QCOMPARE(wizard->currentId(), int(CWizardSheet::kVolumePage));
      wizard->reject();
    });
    frame.RunWizard();
    QCOMPARE(WhatIsShown(frame), before);
    QVERIFY(disk.DevicePath().find("xfs-v5.img") != std::string::npos);
    MarkSizes(frame);
    SaveSizesAndCompare(frame);
  }

  // The node store's scratch files live in a folder of this run only: a
  // link planted under their names in the shared folder is never
  // followed, the folder goes with the program, and one left behind by a
  // run that died is swept.
  void scratchFilesStayInAPrivateFolder() {
    QTemporaryDir shared;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", shared.path().toUtf8());
    QFile victim(work_.filePath("victim"));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();
    for (const char* name : {node_store::kEntriesFile, node_store::kNamesFile, node_store::kChildrenFile,
                             node_store::kTimesFile})
      QVERIFY(QFile::link(victim.fileName(), shared.filePath(name)));
    std::string folder;
    {
      CDiskController disk;
      CMainFrame frame(disk);
      QVERIFY(OpenImage(disk, kFixtures + "/xfs-v5.img"));
      frame.StartFileSystemScan();
      QTRY_VERIFY_WITH_TIMEOUT(!frame.Running(), 60000);
      frame.JoinWorker();
      QVERIFY(frame.TreeModel().Top());
      folder = disk.storeFolder;
      QVERIFY2(QString::fromStdString(folder).startsWith(shared.path() + "/"), folder.c_str());
      struct stat info {};
      QCOMPARE(::lstat(folder.c_str(), &info), 0);
      QVERIFY(S_ISDIR(info.st_mode));
      QCOMPARE(info.st_mode & 0777, 0700u);
      QVERIFY(QFile::exists(QString::fromStdString(folder) + "/" + node_store::kEntriesFile));
    }
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("keep"));
    QVERIFY2(!QFile::exists(QString::fromStdString(folder)), "the store folder outlived the program");
    // A folder whose run is over is swept; one in use is not.
    {
      zr::StoreFolder live;
      QVERIFY(live.ok());
      const QString left = shared.filePath("zarorura-store-left01");
      QVERIFY(QDir().mkdir(left));
      for (const char* name : {"run.lock", node_store::kEntriesFile}) {
        QFile file(left + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
      }
      QCOMPARE(zr::StoreFolder::SweepStale(shared.path().toStdString()), 1);
      QVERIFY(!QFile::exists(left));
      QVERIFY(QFile::exists(QString::fromStdString(live.path())));
    }
    if (oldTmp.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", oldTmp);
  }

  // Symbolic links are saved as links to their exact targets, never as
  // files and never followed; a V5 target kept in a block comes without
  // the block's header.
  void symbolicLinksAreSavedAsLinks_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("kernelHeader");
    QTest::newRow("V4") << "xfs-links-v4.img" << false;
    QTest::newRow("V5") << "xfs-links-v5.img" << false;
    QTest::newRow("V5 block with its header") << "xfs-links-v5.img" << true;
  }
  void symbolicLinksAreSavedAsLinks() {
    QFETCH(QString, image);
    QFETCH(bool, kernelHeader);
    if (kernelHeader) {
      // mkfs's prototype files write a V5 link's target block without the
      // header the kernel puts in front of it ("XSLM", offset, length,
      // checksum, uuid, owner, block number, log sequence: 56 bytes). Put
      // it there, as a volume the kernel wrote has it.
      QFile file(kFixtures + "/" + image);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QByteArray bytes = file.readAll();
      const QByteArray start = "/segment-000-of-a-long-link-target";
      qsizetype at = -1;
      for (qsizetype from = 0; (at = bytes.indexOf(start, from)) >= 0 && at % 4096 != 0; from = at + 1) {
      }
      QVERIFY2(at >= 0, "no block starts with the long link's target");
      const int length = 680;
      QByteArray block(4096, '\0');
      const QByteArray header = QByteArray::fromHex("58534C4D" "00000000" "000002A8");
      block.replace(0, header.size(), header);
      block.replace(56, length, bytes.mid(at, length));
      bytes.replace(at, 4096, block);
      image = work_.filePath("links-v5-kernel.img");
      QFile out(image);
      QVERIFY(out.open(QIODevice::WriteOnly));
      QCOMPARE(out.write(bytes), qint64(bytes.size()));
    }
    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame, image);
    FolderTreeModel& model = frame.TreeModel();
    TreeNode* root = ChildNamed(model, model.Top(), "Root");
    QVERIFY(root);
    model.Toggle(root);
    QTemporaryDir destination;
    QVERIFY(frame.StartSave(destination.path(), model.MarkedList()));
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 60000);
    frame.JoinWorker();
    QVERIFY2(frame.EndLineText().startsWith("Saving data completed ("), qPrintable(frame.EndLineText()));
    QString folder;
    for (QDirIterator it(destination.path(), QDir::Files | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
      const QString path = it.next();
      if (it.fileName() == "target.txt") folder = QFileInfo(path).path();
    }
    QVERIFY(!folder.isEmpty());
    QString longTarget;
    for (int i = 0; i < 20; ++i) longTarget += QString("/segment-%1-of-a-long-link-target").arg(i, 3, 10, QChar('0'));
    const QList<QPair<QString, QString>> links = {
        {"short-link", "target.txt"}, {"long-link", longTarget}, {"dangling", "../../outside/of/the/volume"}};
    for (const auto& [name, target] : links) {
      const QByteArray path = QFile::encodeName(folder + "/" + name);
      struct stat info {};
      QCOMPARE(::lstat(path.constData(), &info), 0);
      QVERIFY2(S_ISLNK(info.st_mode), qPrintable(name + " is not a link"));
      char buffer[4096];
      const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
      QCOMPARE(QString::fromUtf8(buffer, int(std::max<ssize_t>(length, 0))), target);
    }
    QFile file(folder + "/target.txt");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a\n"));
  }
  // Stop while a large file is being saved. The stop question's box runs
  // an event loop of its own: while it is open the copy waits (no content
  // is read), and Yes ends the copy inside the file. The file is not
  // completed under its name, what was written is kept as ".partial", and
  // the run says it was aborted.
  void stopDuringALargeFileEndsItsCopy() {
    CDiskController disk;
    CMainFrame frame(disk);
    Scan(disk, frame);
    uint32_t error = 0;
    auto slow = std::make_unique<SlowDevice>(
        zr::OpenSectorDevice((kFixtures + "/xfs-v5.img").toStdString(), zr::OpenMode::Buffered, error));
    SlowDevice* device = slow.get();
    // Not a path: the save cannot reopen it and keeps reading through it.
    disk.AttachDevice(std::move(slow), u"slow source", 512);
    const uint64_t index = IndexOf(*disk.store, "sizes/three-mib");
    QVERIFY(index != 0);

    int readsWhileAsked = -1;
    QStringList shown;
    app::SetMessageHook([&](const app::MessageRequest& request) {
      shown << request.text;
      if (request.text != "Do you want to stop process?") return QMessageBox::Ok;
      // The user reads the question; the window goes on meanwhile. The
      // read under way when it opened may end, but no other may start.
      const int before = device->largeReads.load();
      QTest::qWait(800);
      readsWhileAsked = device->largeReads.load() - before;
      return QMessageBox::Yes;
    });
    QTemporaryDir destination;
    QVERIFY(frame.StartSave(destination.path(), {index}));
    QTRY_VERIFY_WITH_TIMEOUT(device->largeReads.load() >= 1, 10000);
    frame.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && !frame.Busy(), 60000);
    frame.JoinWorker();
    QCOMPARE(readsWhileAsked, 0);
    QVERIFY2(frame.EndLineText().startsWith("Saving data aborted ("), qPrintable(frame.EndLineText()));
    QCOMPARE(shown, QStringList{"Do you want to stop process?"});
    const QString top = destination.path() + "/#";
    QVERIFY(!QFileInfo::exists(top + "/three-mib"));
    const QFileInfo partial(top + "/three-mib.partial");
    QVERIFY(partial.exists());
    QVERIFY(partial.size() < 3 * 1048576);
    bool aborted = false;
    for (const ProcessLogEntry& line : frame.ProcessLog().Lines())
      aborted |= line.processName == "Saving process aborted";
    QVERIFY(aborted);
  }
};

QTEST_MAIN(SaveAndScanInfoTest)
#include "save_and_scan_info_test.moc"
