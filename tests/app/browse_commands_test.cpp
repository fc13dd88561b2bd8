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
#include "tests/app/app_test_util.h"

namespace {
constexpr uint64_t kRootId = 128;
}

// Both tests work on real frames and views; message boxes go to messages_, and the two dialogs are
// answered by code in the tests.
class BrowseCommandsTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;
  app::test::MessageRecorder messages_;

  // Runs one search and waits for its end message.
  void Search(CMainFrame& frame, bool first) {
    // A failed QVERIFY in this helper leaves only Search, not the test slot that called it.
    QVERIFY(first ? frame.Browse().StartFind(0) : frame.Browse().FindNext());
    // Keeps the event loop turning while it waits, so what the worker posts to the window can be
    // handled.
    QTRY_VERIFY(!frame.Running());
    frame.JoinWorker();
  }

 private slots:
  // Needed before each test, since cleanup takes the hook away again.
  void init() { messages_.Reset(); }
  void cleanup() { app::SetMessageHook({}); }

  // The matches are expected in the order they were added, with two.jpg in the subfolder before
  // three.jpg in the root. one.JPG shows that case is ignored, and notes.txt must be passed over.
  void findThenFindNextThroughTheViews() {
    using app::test::AddEntry;
    CDiskController disk;
    QVERIFY(app::test::OpenScanStore(disk, folder_.path(), kRootId));
    const uint64_t first = AddEntry(disk, 200, kRootId, false, u"one.JPG");
    AddEntry(disk, 300, kRootId, true, u"Pictures");
    const uint64_t second = AddEntry(disk, 301, 300, false, u"two.jpg");
    AddEntry(disk, 302, 300, false, u"notes.txt");
    const uint64_t third = AddEntry(disk, 201, kRootId, false, u"three.jpg");
    app::test::FinishScanStore(disk);

    CMainFrame frame(disk);
    frame.ShowTreeTop();
    // Takes the place of showing the dialog: it types the pattern and returns true only if that
    // text has enabled the search button.
    frame.Browse().runFindDialog = [](CHMNTFSFindFile& dialog) {
      dialog.patternEdit->setText("*.jpg");
      return dialog.searchButton->isEnabled();
    };
    const QString finished = "Searching for file type(s) finished.";
    for (uint64_t expected : {first, second, third}) {
      Search(frame, expected == first);
      QCOMPARE(frame.Browse().Criteria().highlighted, expected);
      // For two.jpg this holds only if the list has moved to the contents of Pictures.
      const QList<int> rows = frame.ListView().SelectedRows();
      QCOMPARE(rows.size(), 1);
      QCOMPARE(frame.Contents().RecordAt(rows.front()), expected);
      // Takes off just the closing message; any extra one would stay in the list and fail the
      // comparison after the loop.
      QCOMPARE(messages_.shown.takeLast(), finished);
    }
    Search(frame, false);
    QCOMPARE(messages_.shown, (QStringList{"Search Item not found.", finished}));
    messages_.shown.clear();
    // After a search without a match the next one starts over and finds the first file again.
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
    // The typed name has no extension; the answer takes the old one, cut to three characters.
    QCOMPARE(answer.newName, std::string("photo.jpe"));
  }
};

QTEST_MAIN(BrowseCommandsTest)
#include "browse_commands_test.moc"
