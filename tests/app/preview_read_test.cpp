// Zarorura's Preview reads the file's bytes on a thread of its own, while
// the window goes on handling events, and reads no more than the preview
// shows; a frame closed during the read ends it without opening a window.
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <atomic>
#include <thread>

#include "app/browse_commands.h"
#include "app/contents_model.h"
#include "app/main_frame.h"
#include "engine/content_output.h"
#include "engine/disk_controller.h"
#include "engine/node_store.h"
#include "preview/hex_view.h"
#include "preview/image_window.h"
#include "preview/preview_window.h"
#include "tests/app/app_test_util.h"

namespace {

constexpr uint64_t kRootId = 128;
constexpr size_t kChunk = 64 << 10;
constexpr uint64_t kLargeFile = uint64_t(4) << 30;

// What the file nodes of the test saw.
std::atomic<uint64_t> bytesProduced{0};
std::atomic<bool> readStarted{false};
std::atomic<bool> gateOpen{false};
std::thread::id readerThread;
std::thread::id guiThread;
// Beyond what any preview keeps: a copy reading on past it is cut off here.
constexpr uint64_t kGiveUpAt = uint64_t(256) << 20;

// A file of `size` bytes that hands its data out in chunks, counting what it
// produced, once the test opens the gate (or the copy is stopped).
class CountingNode : public CFileNode {
 public:
  int WriteContent(ContentOutput& output, CopyReport&) override {
    readerThread = std::this_thread::get_id();
    readStarted = true;
    // Held only off the user-interface thread: a read there could never be released.
    while (readerThread != guiThread && !gateOpen && controller->Running.load() != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<uint8_t> chunk(kChunk, 0x5a);
    for (uint64_t done = 0; done < size; done += chunk.size()) {
      if (controller->Running.load() == 0 || bytesProduced >= kGiveUpAt) return 0;
      const size_t count = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
      bytesProduced += count;
      if (output.Write(chunk.data(), count) != 0) return 0;
    }
    return 1;
  }
};

class CountingDisk : public CDiskController {
 public:
  std::unique_ptr<CFileNode> CreateFileNode() override {
    auto node = std::make_unique<CountingNode>();
    node->controller = this;
    return node;
  }
};

void ResetCounters() {
  bytesProduced = 0;
  readStarted = false;
  gateOpen = false;
  readerThread = {};
}

}  // namespace

class PreviewReadTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;
  app::test::MessageRecorder messages_;

  // A tree of one large file named `name`; its record index.
  uint64_t Fill(CountingDisk& disk, const std::u16string& name) {
    if (!app::test::OpenScanStore(disk, folder_.path(), kRootId)) return 0;
    const uint64_t record = app::test::AddEntry(disk, 200, kRootId, false, name, kLargeFile);
    app::test::FinishScanStore(disk);
    return record;
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
    qputenv("TMPDIR", QFile::encodeName(folder_.path()));
    guiThread = std::this_thread::get_id();
  }
  void init() {
    messages_.Reset();
    ResetCounters();
  }

  void readsOnAWorkerNoMoreThanItShows_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qulonglong>("limit");
    QTest::newRow("hex view") << "large.bin" << qulonglong(CBrowseCommands::kPreviewBytes);
    QTest::newRow("picture") << "large.png" << qulonglong(CBrowseCommands::kPictureBytes);
  }
  void readsOnAWorkerNoMoreThanItShows() {
    QFETCH(QString, name);
    QFETCH(qulonglong, limit);
    CountingDisk disk;
    const uint64_t record = Fill(disk, name.toStdU16String());
    CMainFrame frame(disk);
    frame.ShowTreeTop();

    frame.Browse().Preview(record);
    // Preview has returned with the read held at its start: the read is not
    // on this thread, and the frame is busy meanwhile.
    QTRY_VERIFY(readStarted);
    QVERIFY(readerThread != std::this_thread::get_id());
    QVERIFY(frame.Busy());
    QVERIFY(!frame.Browse().PreviewOpen());
    frame.Browse().Preview(record);  // a second one waits for the first
    gateOpen = true;

    QTRY_VERIFY(frame.Browse().PreviewOpen());
    QVERIFY(!frame.Busy());
    QVERIFY(!frame.Running());
    // The copy ends at the first chunk the preview refuses.
    QVERIFY2(bytesProduced <= limit + kChunk, qPrintable(QString::number(bytesProduced.load())));
    QVERIFY(bytesProduced >= limit);
    if (auto* hex = qobject_cast<preview::CPreviewWnd*>(frame.Browse().PreviewWindow())) {
      QCOMPARE(hex->View()->Data().size(), size_t(limit));
    } else {
      auto* picture = qobject_cast<preview::CImageViewWindow*>(frame.Browse().PreviewWindow());
      QVERIFY(picture);
      QCOMPARE(picture->StatusText(), QString(preview::kDrawingFailedText));  // a cut-off file of 0x5a
      QVERIFY(!QFile::exists(QDir(folder_.path()).filePath(name)));       // the temporary copy is gone
    }
    frame.Browse().PreviewWindow()->close();
    QTRY_VERIFY(!frame.Browse().PreviewOpen());
  }

  void closingTheFrameEndsARead() {
    CountingDisk disk;
    const uint64_t record = Fill(disk, u"held.png");
    {
      CMainFrame frame(disk);
      frame.ShowTreeTop();
      frame.Browse().Preview(record);
      QTRY_VERIFY(readStarted);
    }  // the gate stays shut: only the stop ends the read
    QCOMPARE(bytesProduced.load(), uint64_t(0));
    QVERIFY(!QFile::exists(QDir(folder_.path()).filePath("held.png")));
    QApplication::processEvents();
    for (QWidget* window : QApplication::topLevelWidgets())
      QVERIFY2(!qobject_cast<preview::CImageViewWindow*>(window), "a preview opened after its frame closed");
  }
};

QTEST_MAIN(PreviewReadTest)
#include "preview_read_test.moc"
