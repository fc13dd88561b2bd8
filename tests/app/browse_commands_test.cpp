// Find, Find Next and the rename answer through the main frame, on a node
// store filled in the test.
#include <QCheckBox>
#include <QSettings>
#include <QStandardPaths>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/browse_commands.h"
#include "app/contents_model.h"
#include "app/find_dialog.h"
#include "app/folder_views.h"
#include "app/main_frame.h"
#include "app/startup.h"
#include "app/message_box.h"
#include "app/process_log.h"
#include "app/qt_message_sink.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "preview/rename_dialog.h"
#include "tests/app/app_test_util.h"

namespace {
constexpr uint64_t kRootId = 128;
}

// The find tests fill a store as a scan would and build a main frame on it. The user's part is
// played by a callback for the find dialog, a timer for the rename dialog and the recorder for
// message boxes.
class BrowseCommandsTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;
  app::test::MessageRecorder messages_;

  // Runs one search and waits for its end message.
  void Search(CMainFrame& frame, bool first) {
    // A QVERIFY that fails here leaves only this helper; the calling test runs on, though it is
    // marked as failed.
    QVERIFY(first ? frame.Browse().StartFind(0) : frame.Browse().FindNext());
    QTRY_VERIFY(!frame.Running());
    frame.JoinWorker();
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    // A setting left by an earlier run, such as the one for end boxes, would change which messages
    // appear.
    QSettings().clear();
  }
  void init() { messages_.Reset(); }
  void cleanup() { app::SetMessageHook({}); }

  void findThenFindNextThroughTheViews() {
    using app::test::AddEntry;
    CDiskController disk;
    QVERIFY(app::test::OpenScanStore(disk, folder_.path(), kRootId));
    const uint64_t first = AddEntry(disk, 200, kRootId, false, u"one.JPG");
    AddEntry(disk, 300, kRootId, true, u"Pictures");
    const uint64_t second = AddEntry(disk, 301, 300, false, u"two.jpg");
    AddEntry(disk, 302, 300, false, u"notes.txt");
    // Its id is lower than that of two.jpg but it is added later, and it is expected last: hits
    // come in record order, not id order.
    const uint64_t third = AddEntry(disk, 201, kRootId, false, u"three.jpg");
    app::test::FinishScanStore(disk);

    CMainFrame frame(disk);
    frame.ShowTreeTop();
    frame.Browse().runFindDialog = [](CHMNTFSFindFile& dialog) {
      dialog.patternEdit->setText("*.jpg");
      // Returning the button's state lets the search go ahead only if typing a pattern enabled the
      // button.
      return dialog.searchButton->isEnabled();
    };
    // Each end is one line in the status bar and the log; no box asks
    // for a click.
    const QStringList names = {"one.JPG", "two.jpg", "three.jpg"};
    int n = 0;
    for (uint64_t expected : {first, second, third}) {
      Search(frame, expected == first);
      QCOMPARE(frame.Browse().Criteria().highlighted, expected);
      const QList<int> rows = frame.ListView().SelectedRows();
      QCOMPARE(rows.size(), 1);
      QCOMPARE(frame.Contents().RecordAt(rows.front()), expected);
      QCOMPARE(frame.EndLineText(), "Found " + names[n++] + " (F3 finds the next one).");
    }
    Search(frame, false);
    QCOMPARE(frame.EndLineText(), QString("Search Item not found."));
    QCOMPARE(QString::fromStdString(frame.ProcessLog().Lines().back().description), QString("Search Item not found."));
    QVERIFY(messages_.shown.isEmpty());
    // After a miss the next search starts over from the top, so one.JPG is hit again.
    Search(frame, false);
    QCOMPARE(frame.Browse().Criteria().highlighted, first);
    // The Options setting brings the first edition's two boxes back.
    QSettings().setValue(app::kEndBoxesSetting, 1);
    // From one.JPG these three searches hit two.jpg, then three.jpg, then nothing. A hit shows one
    // box and the miss shows two, which makes four.
    for (int i = 0; i < 3; ++i) Search(frame, false);
    const QString finished = "Searching for file type(s) finished.";
    QCOMPARE(messages_.shown, (QStringList{finished, finished, "Search Item not found.", finished}));
    // Settings outlive this test, so the boxes are turned off again for the tests that follow.
    QSettings().setValue(app::kEndBoxesSetting, 0);
    disk.store->CloseStore();
  }

  // A pattern matches any part of a name unless "Match whole name" is
  // ticked, which keeps the wildcard rule for the whole name.
  void findMatchesPartsOfNames_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("wholeName");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("part") << "entry_07" << false << QStringList{"entry_07.bin", "old_entry_07"};
    QTest::newRow("part, any case") << "ENTRY_07" << false << QStringList{"entry_07.bin", "old_entry_07"};
    // The question mark stands for one character, so the part found is entry_07.b or entry_08.b;
    // old_entry_07 has no such part.
    QTest::newRow("part with a wildcard") << "entry_0?.b" << false << QStringList{"entry_07.bin", "entry_08.bin"};
    QTest::newRow("whole name, no wildcard") << "entry_07" << true << QStringList{};
    QTest::newRow("whole name, exact") << "old_entry_07" << true << QStringList{"old_entry_07"};
    QTest::newRow("whole name, wildcard") << "entry_*" << true << QStringList{"entry_07.bin", "entry_08.bin"};
  }
  void findMatchesPartsOfNames() {
    QFETCH(QString, pattern);
    QFETCH(bool, wholeName);
    QFETCH(QStringList, found);
    using app::test::AddEntry;
    CDiskController disk;
    QTemporaryDir folder;
    QVERIFY(app::test::OpenScanStore(disk, folder.path(), kRootId));
    AddEntry(disk, 200, kRootId, false, u"entry_07.bin");
    AddEntry(disk, 201, kRootId, false, u"entry_08.bin");
    AddEntry(disk, 202, kRootId, false, u"old_entry_07");
    app::test::FinishScanStore(disk);
    CMainFrame frame(disk);
    frame.ShowTreeTop();
    // Starts as true so that the check after the loop also fails if the callback never ran.
    bool wholeByDefault = true;
    frame.Browse().runFindDialog = [&](CHMNTFSFindFile& dialog) {
      dialog.patternEdit->setText(pattern);
      wholeByDefault = dialog.wholeNameBox->isChecked();  // parts of names by default
      dialog.wholeNameBox->setChecked(wholeName);
      return true;
    };
    QStringList hits;
    // Makes one search more than there are expected hits: with two names, the third search must
    // report the miss. The limit also ends the loop if the search keeps finding entries.
    for (int i = 0; i <= found.size(); ++i) {
      Search(frame, i == 0);
      if (frame.EndLineText() == "Search Item not found.") break;
      // Takes the second word, so "Found entry_08.bin (F3 finds the next one)." gives
      // entry_08.bin. This works because the names used here hold no blanks.
      hits << frame.EndLineText().section(' ', 1, 1);
    }
    QVERIFY(!wholeByDefault);
    QCOMPARE(hits, found);
    QCOMPARE(frame.EndLineText(), QString("Search Item not found."));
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
    // The call blocks in the modal dialog's own event loop, so the timer has to be set beforehand;
    // it fires inside that loop and closes the dialog.
    const RenameAnswer answer = frame.Sink().RenameRequest(183, &node);
    QCOMPARE(answer.choice, RenameAnswer::Rename);
    // The typed text has no extension, yet the answer must carry .jpe: the caller gets a complete
    // file name.
    QCOMPARE(answer.newName, std::string("photo.jpe"));
  }
};

QTEST_MAIN(BrowseCommandsTest)
#include "browse_commands_test.moc"
