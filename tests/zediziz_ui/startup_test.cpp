// Start-up refusals, and the notices as a stand-in main program receives them.
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <mutex>

#include "preview/notice_channel.h"
#include "tests/zediziz_ui/ui_test_util.h"
#include "zediziz/ui/disk_page.h"
#include "zediziz/ui/main_window.h"
#include "zediziz/ui/startup.h"

using namespace zd;

namespace {

// The main program's side: listens on its own thread (Zediziz's sends wait
// for the answer) and keeps every notice.
class StandInMainProgram {
 public:
  // The receiver is created on the helper's thread so that it belongs there. The blocking call
  // returns only when it is listening, so Name() is ready as soon as the object is built.
  StandInMainProgram() {
    // The thread must be running first, or the blocking call below would wait forever.
    thread_.start();
    QMetaObject::invokeMethod(
        &helper_,
        [this] {
          receiver_ = new notice::Receiver;
          // A direct connection runs the handler within the emit, so the result is written before
          // the sender gets its answer.
          QObject::connect(receiver_, &notice::Receiver::received, receiver_,
                           [this](uint32_t code, const QByteArray& data, uint32_t* result) {
                             // Notices arrive on the helper thread while the test thread reads the
                             // list.
                             std::lock_guard lock(mutex_);
                             notices_.append({code, data});
                             *result = 1;
                           }, Qt::DirectConnection);
          name_ = notice::GenerateClassName("Afx");
          receiver_->Listen(name_);
        },
        Qt::BlockingQueuedConnection);
  }
  // The receiver is deleted on the thread it belongs to, while that thread's event loop still
  // runs. Only then is the thread ended and waited for, since a QThread must not be destroyed
  // while running.
  ~StandInMainProgram() {
    QMetaObject::invokeMethod(&helper_, [this] { delete receiver_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  // Needs no lock: the name is written once, before the constructor returns.
  QString Name() const { return name_; }
  // Returns a copy, so the caller can look through it while more notices arrive.
  QList<QPair<uint32_t, QByteArray>> Notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  struct Helper : QObject {};
  QThread thread_;
  Helper helper_;
  // Used for its side effect. Members are initialised in declaration order, so the helper is moved
  // after `thread_` exists and before the constructor body runs. Left on the calling thread, the
  // helper would make the blocking call deadlock.
  bool moved_ = [this] {
    helper_.moveToThread(&thread_);
    return true;
  }();
  notice::Receiver* receiver_ = nullptr;
  QString name_;
  std::mutex mutex_;
  QList<QPair<uint32_t, QByteArray>> notices_;
};

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs refusals() once per row. The column names and types must match its QFETCH lines.
  void refusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("mainRunning");
    QTest::addColumn<bool>("secondCopy");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("no argument") << QStringList{} << true << false << int(StartResult::NoArgument)
                                 << "Please select Zediziz option from Zezovezari Windows Data Recovery.";
    // Nothing is left of this argument once quotes and spaces are stripped, so it counts as
    // missing.
    QTest::newRow("only quotes and spaces") << QStringList{"\" \""} << true << false << int(StartResult::NoArgument)
                                            << "Please select Zediziz option from Zezovezari Windows Data Recovery.";
    QTest::newRow("main program not running") << QStringList{"Afx:1"} << false << false
                                              << int(StartResult::MainNotRunning)
                                              << "Zezovezari Windows Data Recovery is not running.";
    QTest::newRow("second copy") << QStringList{"Afx:1"} << true << true << int(StartResult::AlreadyRunning)
                                 << "Zezovezari Zediziz is already running.";
    // The quotes are removed on the way: the class name handed back is Afx:1. An empty message
    // marks the row that may start.
    QTest::newRow("runs") << QStringList{"\"Afx:1\""} << true << false << int(StartResult::Run) << "";
  }

  void refusals() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, mainRunning);
    QFETCH(bool, secondCopy);
    QFETCH(int, result);
    QFETCH(QString, message);
    // Locks live in a fresh folder for each row, so neither another row nor a program really
    // running can affect the result.
    QTemporaryDir folder;
    const std::string locks = folder.path().toStdString();
    zr::InstanceLock mainLock, firstCopy;
    // Holding this lock is what makes the main program look running to CheckStartup.
    if (mainRunning) QCOMPARE(mainLock.Acquire(zr::kZaroruraMutexName, locks), zr::InstanceLock::Result::Acquired);
    if (secondCopy) QCOMPARE(firstCopy.Acquire(zr::kZedizizMutexName, locks), zr::InstanceLock::Result::Acquired);
    test::Messages messages;
    zr::InstanceLock own;
    QString mainClass;
    QCOMPARE(int(CheckStartup(arguments, own, mainClass, locks)), result);
    if (message.isEmpty()) {
      QVERIFY(messages.shown.isEmpty());
      QCOMPARE(mainClass, QString("Afx:1"));
      // The lock stays with the caller after the check, which is how a second copy would be
      // noticed. A refused start holds none.
      QVERIFY(own.Held());
      QVERIFY(zr::InstanceLock::IsHeld(zr::kZedizizMutexName, locks));
    } else {
      QCOMPARE(messages.Texts(), QStringList{message});
      QCOMPARE(messages.shown[0].caption, QString("Error"));
      QVERIFY(!own.Held());
    }
  }

  // Notice 10 with the window's class name once the disk page is up; 20 on
  // Cancel; a close request from the main program closes without a 20.
  void notices() {
    StandInMainProgram mainProgram;
    test::Messages messages;
    {
      Session session;
      session.listDisks = [] { return std::vector<DiskRecord>{}; };
      CZedizizWindow window(session, mainProgram.Name());
      window.ShowDiskPage();
      window.show();
      QTRY_COMPARE(mainProgram.Notices().size(), 1);
      const auto started = mainProgram.Notices()[0];
      QCOMPARE(started.first, notice::kZedizizStarted);
      // The name is followed by two zero bytes, so a five-letter ASCII name would arrive as seven
      // bytes. The closing notice carries the two zero bytes alone.
      QCOMPARE(started.second, window.ClassName().toLocal8Bit() + QByteArray(2, '\0'));
      window.Leave();
      QTRY_COMPARE(mainProgram.Notices().size(), 2);
      QCOMPARE(mainProgram.Notices()[1].first, notice::kZedizizClosed);
      QCOMPARE(mainProgram.Notices()[1].second, QByteArray(2, '\0'));
      QVERIFY(!window.isVisible());
    }
    {
      Session session;
      session.listDisks = [] { return std::vector<DiskRecord>{}; };
      CZedizizWindow window(session, mainProgram.Name());
      window.ShowDiskPage();
      window.show();
      QTRY_COMPARE(mainProgram.Notices().size(), 3);
      uint32_t answer = 0;
      // Sent from another thread, as the main program would.
      QThread* sender = QThread::create([&] { notice::Send(window.ClassName(), notice::kClose, {}, &answer); });
      sender->start();
      // Waiting here keeps this thread's event loop turning, which lets the window answer while
      // the sender is blocked.
      QTRY_VERIFY(!window.isVisible());
      // The sender must be done before it is deleted and before `answer` is read, as it writes
      // that variable from its own thread.
      QTRY_VERIFY(sender->isFinished());
      delete sender;
      QCOMPARE(answer, 1u);
      // Gives an unwanted closing notice time to arrive before the count is checked again.
      QTest::qWait(100);
      QCOMPARE(mainProgram.Notices().size(), 3);
    }
    // Without disks the page says so and stays.
    QVERIFY(messages.Texts().contains("Failed to retrieve logical drives"));
  }

  // Notice 30: after a crash the report is written and a fresh copy of the
  // program asks about it; that copy hands the report's path (its bytes, no
  // terminator) to the main program named in its inherited environment.
  void crashNotice() {
    StandInMainProgram mainProgram;
    QTemporaryDir folder;
    const QString report = folder.filePath("build-host# Tue, 15-Dec-2026-9-30-0");
    QFile file(report);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Zezovezari Data Recovery crash report\nSignal 11\n");
    // Closed before the child starts, so the report is complete on disk.
    file.close();
    QProcess question;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZEDIZIZ_MAIN_CLASS", mainProgram.Name());
    // Lets the child show its question without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    question.setProcessEnvironment(environment);
    // The path goes as one list item, so its spaces and comma need no quoting.
    question.start(ZEDIZIZ_PROGRAM, {"--crash-question", report});
    QVERIFY(question.waitForStarted());
    // A new process has to start and reach its question first, so the limit is 60 seconds rather
    // than QtTest's usual 5.
    QTRY_COMPARE_WITH_TIMEOUT(mainProgram.Notices().size(), 1, 60000);
    QCOMPARE(mainProgram.Notices()[0].first, notice::kZedizizCrashed);
    QCOMPARE(mainProgram.Notices()[0].second, report.toLocal8Bit());
    // The question itself waits for an answer nobody gives here.
    question.kill();
    question.waitForFinished();
    // The report is still there although the question was never answered.
    QVERIFY(QFile::exists(report));
  }

  void diskRecords() {
    // Sizes use 1024 steps: 1000204886016 / 1073741824 is 931.51. For USB, in either letter case,
    // a general name replaces the model, and a size of 0 leaves out the brackets.
    QCOMPARE(ModelLabel("WDC WD10", "SCSI", 1000204886016ull), QString("WDC WD10 (931.51 GB)"));
    QCOMPARE(ModelLabel("Flash", "usb", 512ull * 1048576), QString("USB disk (512.00 MB)"));
    QCOMPARE(ModelLabel("Card", "MMC", 0), QString("Card"));
  }

  // Choosing "My Computer" does nothing; a disk that cannot be opened keeps the page.
  void diskPageNext() {
    test::RecordingNavigator navigator;
    navigator.state.listDisks = [] {
      DiskRecord gone;
      gone.name = "Disk # 0";
      gone.model = "Gone";
      gone.bytesPerSector = "512";
      // No such path exists, so opening this disk fails.
      gone.devicePath = "/nonexistent/disk";
      return std::vector<DiskRecord>{gone};
    };
    test::Messages messages;
    CZezovezariDeletedFileRecoveryDlg page(navigator);
    QVERIFY(!page.nextButton()->isEnabled());
    page.SelectDisk(-1);
    // Called directly, past the disabled button, so Next itself has to ignore a missing disk
    // choice.
    page.Next();
    QVERIFY(navigator.calls.isEmpty());
    page.SelectDisk(0);
    QVERIFY(page.nextButton()->isEnabled());
    QVERIFY(page.information()->toPlainText().contains("Gone"));
    page.Next();
    QCOMPARE(messages.Texts(), QStringList{"Please reconnect disk to continue."});
    // The failed open shows its message but leads to no other page.
    QVERIFY(navigator.calls.isEmpty());
  }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
