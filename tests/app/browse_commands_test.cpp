// Find, Find Next and the rename answer through the main frame, on a node
// store filled in the test.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/browse_commands.h"
#include "app/contents_model.h"
#include "app/find_dialog.h"
#include "app/folder_views.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/qt_message_sink.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "preview/rename_dialog.h"

namespace {
constexpr uint64_t kRootId = 128;
}

class BrowseCommandsTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;
  QStringList messages_;

  uint64_t Add(CDiskController& disk, uint64_t id, uint64_t parent, bool isFolder, const std::u16string& name) {
    NodeRecord r;
    r.id = id;
    r.parentId = parent;
    r.flags = static_cast<uint16_t>((isFolder ? NodeFlags::kFolder : 0) | NodeFlags::kLive);
    r.nameOffset = disk.store->namesSize;
    r.nameLength = static_cast<uint16_t>(name.size());
    disk.store->AddEntry(r, name);
    return r.index;
  }

  // Runs one search and waits for its end message.
  void Search(CMainFrame& frame, bool first) {
    QVERIFY(first ? frame.Browse().StartFind(0) : frame.Browse().FindNext());
    QTRY_VERIFY(!frame.Running());
    frame.JoinWorker();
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

  void findThenFindNextThroughTheViews() {
    CDiskController disk;
    disk.store = std::make_unique<CNodeStore>(&disk);
    QVERIFY(disk.store->OpenStore(folder_.path().toStdString(), kRootId));
    disk.Running = 1;
    const uint64_t first = Add(disk, 200, kRootId, false, u"one.JPG");
    Add(disk, 300, kRootId, true, u"Pictures");
    const uint64_t second = Add(disk, 301, 300, false, u"two.jpg");
    Add(disk, 302, 300, false, u"notes.txt");
    const uint64_t third = Add(disk, 201, kRootId, false, u"three.jpg");
    disk.store->LinkOrphanFolders(disk.store->nextIndex);
    disk.ClearDirectoryIndex();
    disk.store->Flush();
    disk.Running = 0;

    CMainFrame frame(disk);
    frame.ShowTreeTop();
    frame.Browse().runFindDialog = [](CHMNTFSFindFile& dialog) {
      dialog.patternEdit->setText("*.jpg");
      return dialog.searchButton->isEnabled();
    };
    const QString finished = "Searching for file type(s) finished.";
    for (uint64_t expected : {first, second, third}) {
      Search(frame, expected == first);
      QCOMPARE(frame.Browse().Criteria().highlighted, expected);
      const QList<int> rows = frame.ListView().SelectedRows();
      QCOMPARE(rows.size(), 1);
      QCOMPARE(frame.Contents().RecordAt(rows.front()), expected);
      QCOMPARE(messages_.takeLast(), finished);
    }
    Search(frame, false);
    QCOMPARE(messages_, (QStringList{"Search Item not found.", finished}));
    messages_.clear();
    Search(frame, false);
    QCOMPARE(frame.Browse().Criteria().highlighted, first);
    disk.store->CloseStore();
  }

  void renameRequestIsAnsweredByTheDialog() {
    CDiskController disk;
    CMainFrame frame(disk);
    CFileNode node;
    node.name = u"12345.jpeg";
    // Answer the modal dialog as soon as it shows.
    QTimer::singleShot(0, [] {
      auto* dialog = qobject_cast<preview::CInputName*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      dialog->nameEdit->setText("photo");
      dialog->renameButton->click();
    });
    const RenameAnswer answer = frame.Sink().RenameRequest(183, &node);
    QCOMPARE(answer.choice, RenameAnswer::Rename);
    QCOMPARE(answer.newName, std::string("photo.jpe"));
  }
};

QTEST_MAIN(BrowseCommandsTest)
#include "browse_commands_test.moc"
