// The processing page: a scan runs on the worker; Pause holds it, Resume
// lets it go on, Stop asks first; the page reports and moves on.
#include <QtTest>
#include <condition_variable>
#include <mutex>

#include "platform/sector_device.h"
#include "tests/zediziz_ui/ui_test_util.h"
#include "zediziz/ui/desktop.h"
#include "zediziz/ui/processing_page.h"

using namespace zd;

namespace {

// A memory disk of `sectors` sectors with the bytes "ZZQQ" at the start of each given sector.
std::unique_ptr<zz::CarveDisk> DiskWithMarks(uint64_t sectors, std::initializer_list<uint64_t> marks) {
  // Sectors count 512 bytes here, so mark 100 lands at byte 51200. The zero fill leaves nothing
  // else that matches the signature, and the copy checks no bounds, so each mark must be below
  // `sectors`.
  std::vector<uint8_t> bytes(sectors * 512, 0);
  for (uint64_t s : marks) std::memcpy(bytes.data() + s * 512, "ZZQQ", 4);
  return std::make_unique<zz::CarveDisk>(std::make_unique<zr::MemoryDevice>(std::move(bytes)));
}

// A memory disk whose reads reaching byte `heldFrom` wait until Release: the
// scan stops there with what it found before.
class HeldDevice final : public zr::SectorDevice {
 public:
  // A read may end exactly at `heldFrom` and still pass; one byte further and it waits.
  HeldDevice(std::vector<uint8_t> bytes, uint64_t heldFrom) : inner_(std::move(bytes)), heldFrom_(heldFrom) {}
  zr::DeviceReadResult ReadAt(void* buffer, uint32_t byteCount, uint64_t offset) override {
    if (offset + byteCount > heldFrom_) {
      std::unique_lock lock(mutex_);
      // The predicate covers a spurious wake-up as well as a Release that came before the read:
      // once `free_` is set, later reads go straight through. The lock ends with this block, so
      // the inner read runs without it.
      released_.wait(lock, [this] { return free_; });
    }
    return inner_.ReadAt(buffer, byteCount, offset);
  }
  uint64_t SizeInBytes() const override { return inner_.SizeInBytes(); }
  uint32_t LogicalSectorSize() const override { return 512; }
  void Release() {
    {
      // The flag changes under the mutex, so a reader cannot miss it between testing the predicate
      // and going to sleep. The notify comes after the unlock, so a woken reader finds the mutex
      // free.
      std::lock_guard lock(mutex_);
      free_ = true;
    }
    released_.notify_all();
  }

 private:
  zr::MemoryDevice inner_;
  // Set in the constructor and not changed afterwards, so ReadAt compares against it without the
  // mutex.
  uint64_t heldFrom_;
  std::mutex mutex_;
  std::condition_variable released_;
  // Guarded by `mutex_`, and goes from false to true only.
  bool free_ = false;
};

// Fills the session as the earlier pages would leave it. The single record has the signature the
// marks carry and a default size of 4096 bytes, or 8 sectors; `selectedTypes` supplies the "1 file
// type(s)" in the scan text.
void Prepare(test::RecordingNavigator& navigator, uint64_t sectors, std::initializer_list<uint64_t> marks) {
  navigator.state.disk = DiskWithMarks(sectors, marks);
  navigator.state.diskName = "Disk # 3";
  navigator.state.diskModel = "USB disk (1.00 MB)";
  navigator.state.selected = {test::Record("Mark", "zzq", "Documents", "ZZQQ", true)};
  navigator.state.selectedTypes = 1;
}

}  // namespace

// QtTest runs each private slot as a test of its own, so every slot builds its own navigator,
// message hook and page and shares nothing through members.
class ProcessingPageTest : public QObject {
  Q_OBJECT

 private slots:
  void scanCompletes() {
    test::RecordingNavigator navigator;
    // The marks lie more than 8 sectors apart and the last one ends before sector 4096, so three
    // separate files are expected.
    Prepare(navigator, 4096, {0, 100, 4000});
    test::Messages messages;
    CZezovezariDFRProcessingDialog page(navigator, ProcessingMode::Scan);
    QCOMPARE(page.mainText()->text(),
             QString("Scanning disk for file types selected. 1 file type(s) to search.\n\nFiles found: 0"));
    QCOMPARE(page.statusText()->text(), QString("Scanning is in progress"));
    QCOMPARE(page.elapsedText()->text(), QString("00:00:00"));
    // The spy is attached before Start, so the signal cannot be missed.
    QSignalSpy finished(&page, &CZezovezariDFRProcessingDialog::finished);
    page.Start();
    // QTRY_COMPARE keeps the event loop turning while it waits, which the page needs to take in
    // the worker's reports; a plain compare would look once and fail.
    QTRY_COMPARE(finished.size(), 1);
    // The signal's first argument tells how the run ended: 1 for completed, 0 for stopped.
    QCOMPARE(finished[0][0].toInt(), 1);
    QVERIFY(page.mainText()->text().endsWith("Files found: 3"));
    QCOMPARE(page.statusText()->text(), QString("Progress Completed"));
    QCOMPARE(page.percentText()->text(), QString("100%"));
    QVERIFY(messages.Texts().isEmpty());
    QCOMPARE(navigator.state.endLine,
             QString("Scanning completed: 3 file(s) found. Tick the files and folders to recover and click Save."));
    QCOMPARE(navigator.calls, QStringList{"found after scan"});
    QCOMPARE(navigator.state.tree.FileCount(), 3u);
    QCOMPARE(page.RunFlag(), 0u);
  }

  // Pause holds the worker and says so in the status line; Resume undoes
  // both; Stop answered No lets the work go on; Yes clears the run flag and
  // the scan ends as stopped.
  void pauseResumeStop() {
    test::RecordingNavigator navigator;
    Prepare(navigator, 4096, {10});
    // Declared before the page, so it is destroyed after it and the hook stays in place for the
    // page's whole life.
    test::Messages messages;
    CZezovezariDFRProcessingDialog page(navigator, ProcessingMode::Scan);
    QSignalSpy finished(&page, &CZezovezariDFRProcessingDialog::finished);
    page.gate().Pause();  // the test's own hold: the worker waits at its first report
    page.Start();
    QVERIFY(page.WorkerRunning());
    QVERIFY(page.TimerRunning());

    page.pauseButton()->click();
    QCOMPARE(page.pauseButton()->text(), QString("&Resume"));
    QCOMPARE(page.statusText()->text(), QString("Scanning is paused"));
    QVERIFY(page.stopButton()->isEnabled());
    QVERIFY(!page.TimerRunning());
    QVERIFY(page.UserPaused());

    page.pauseButton()->click();
    QCOMPARE(page.pauseButton()->text(), QString("&Pause"));
    QCOMPARE(page.statusText()->text(), QString("Scanning is in progress"));
    QVERIFY(page.stopButton()->isEnabled());
    QVERIFY(page.TimerRunning());
    QVERIFY(!page.UserPaused());

    // Both start at the opposite of the expected value, so the checks below also fail if the
    // question never appears.
    bool heldDuringQuestion = false, timerDuringQuestion = true;
    // The hook runs inside the click on Stop, while the question is open. That is the one moment
    // when the hold and the stopped timer can be seen, because after No the timer is running again
    // by the time click() returns.
    messages.onShow = [&](const app::MessageRequest&) {
      heldDuringQuestion = page.gate().Paused();
      timerDuringQuestion = page.TimerRunning();
    };
    messages.answer = QMessageBox::No;
    page.stopButton()->click();
    QCOMPARE(messages.Texts(), QStringList{"Do you want to stop scanning process?"});
    QCOMPARE(messages.shown[0].caption, QString("Confirm"));
    QVERIFY(heldDuringQuestion);
    QVERIFY(!timerDuringQuestion);
    // A run flag of 1 means the scan may go on, so No must leave it untouched.
    QCOMPARE(page.RunFlag(), 1u);
    QVERIFY(page.TimerRunning());
    QVERIFY(page.WorkerRunning());

    messages.answer = QMessageBox::Yes;
    page.stopButton()->click();
    QCOMPARE(page.RunFlag(), 0u);
    // Lifted after Yes has cleared the run flag, so the worker wakes to a flag of 0 and ends as
    // stopped, not as completed.
    page.gate().Resume();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), 0);
    QVERIFY(!messages.Texts().contains("Scanning Completed."));
    QCOMPARE(navigator.calls, QStringList{"found after scan"});
  }

  // Stop while paused: No keeps the pause; Yes ends the scan, and the
  // found-data page gets what was found before the pause.
  void stopWhilePausedKeepsWhatWasFound() {
    test::RecordingNavigator navigator;
    // Called without marks for the names and the record only; its disk is replaced below by the
    // one that can be held.
    Prepare(navigator, 8192, {});
    std::vector<uint8_t> bytes(8192 * 512, 0);
    std::memcpy(bytes.data() + 10 * 512, "ZZQQ", 4);
    std::memcpy(bytes.data() + 6000 * 512, "ZZQQ", 4);
    // The hold begins at sector 3000: the mark at 10 lies before it and can be found, the one at
    // 6000 lies behind it and cannot.
    auto device = std::make_unique<HeldDevice>(std::move(bytes), uint64_t{3000} * 512);
    // Taken before the move below. The session's disk owns the device from then on, so the pointer
    // is good while that disk stays in place.
    HeldDevice* held = device.get();
    navigator.state.disk = std::make_unique<zz::CarveDisk>(std::move(device));
    struct Release {
      HeldDevice* device;
      ~Release() { device->Release(); }
    } release{held};
    test::Messages messages;
    CZezovezariDFRProcessingDialog page(navigator, ProcessingMode::Scan);
    QSignalSpy finished(&page, &CZezovezariDFRProcessingDialog::finished);
    page.Start();
    // Waits until the first find has reached the page, so there is something to keep when the scan
    // is stopped.
    QTRY_VERIFY(page.mainText()->text().endsWith("Files found: 1"));
    page.pauseButton()->click();
    QCOMPARE(page.statusText()->text(), QString("Scanning is paused"));
    QVERIFY(page.stopButton()->isEnabled());

    messages.answer = QMessageBox::No;
    page.stopButton()->click();
    // Unlike No during a running scan, No here must not restart the timer, since the user's own
    // pause still stands.
    QVERIFY(page.UserPaused());
    QVERIFY(!page.TimerRunning());
    QCOMPARE(page.RunFlag(), 1u);

    messages.answer = QMessageBox::Yes;
    page.stopButton()->click();
    QCOMPARE(page.RunFlag(), 0u);
    QVERIFY(!page.UserPaused());
    // Comes after Yes, so the held read returns to a scan whose run flag is already 0 and sector
    // 6000 is not reached.
    held->Release();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), 0);
    QCOMPARE(messages.Texts(), QStringList({"Do you want to stop scanning process?", "Do you want to stop scanning process?"}));
    QCOMPARE(navigator.calls, QStringList{"found after scan"});
    QCOMPARE(navigator.state.tree.FileCount(), 1u);
  }

  // No scan runs here: the tree is filled by hand with two ticked files that start at the marked
  // sectors 0 and 64.
  void saveMode() {
    test::RecordingNavigator navigator;
    Prepare(navigator, 2048, {0, 64});
    navigator.state.tree.AddFile("Documents", "zzq", 0, 4096, false);
    navigator.state.tree.AddFile("Documents", "zzq", 64, 4096, false);
    navigator.state.tree.CheckAll(true);
    QTemporaryDir destination;
    navigator.state.saveOptions.destination = destination.path().toStdString();
    QStringList opened;
    // Stands in for opening the folder on the desktop and keeps the path, so the test can check
    // that the output folder is opened exactly once.
    SetUrlOpener([&](const QUrl& url) { opened << url.toLocalFile(); });
    test::Messages messages;
    CZezovezariDFRProcessingDialog page(navigator, ProcessingMode::Save);
    QCOMPARE(page.statusText()->text(), QString("Saving is in progress."));
    QSignalSpy finished(&page, &CZezovezariDFRProcessingDialog::finished);
    page.Start();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), 1);
    const QString output = destination.filePath("Zediziz 0");
    QCOMPARE(page.mainText()->text(), QString("Saving recovered data to %1:").arg(output));
    QVERIFY(messages.Texts().isEmpty());
    QCOMPARE(navigator.state.endLine, QString("Saving completed into %1.").arg(output));
    QCOMPARE(opened, QStringList{output});
    // Saved files are sorted by category and extension and named after their start sector, so the
    // file from sector 64 becomes 64.zzq.
    QVERIFY(QFile::exists(output + "/Raw Data/Documents/zzq/64.zzq"));
    QCOMPARE(navigator.calls, QStringList{"found after save"});
    SetUrlOpener({});
  }

  // The number is padded to seven characters with three decimals. 1073741824 bytes is exactly 1024
  // MB and already shows as 1.000 GB, so the unit changes at the limit itself.
  void sizeTexts() {
    QCOMPARE(SelectedSizeText(512), QString("  0.500 KB"));
    QCOMPARE(SelectedSizeText(3 * 1048576ull), QString("  3.000 MB"));
    QCOMPARE(SelectedSizeText(1073741824ull), QString("  1.000 GB"));
  }
};

QTEST_MAIN(ProcessingPageTest)
#include "processing_page_test.moc"
