// The main frame: stop, exit rules, the worker messages, status panes,
// progress text, the process log, the instance lock, the hidden screenshot
// options and the Zediziz notices.
#include <QtTest>

#include <algorithm>
#include <atomic>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/app_texts.h"
#include "app/crash_report.h"
#include "app/main_frame.h"
#include "app/message_box.h"
#include "app/process_log.h"
#include "app/qt_message_sink.h"
#include "app/startup.h"
#include "app/zediziz_link.h"
#include "engine/disk_controller.h"
#include "engine/progress.h"
#include "tests/app/app_test_util.h"

// Each test builds its own CDiskController and CMainFrame and drives them directly, setting
// disk.Running or the progress counters by hand where no real worker is needed. Message boxes are
// answered and recorded by messages_, so no test waits for a user. What workers and peers send
// arrives through the event loop, which is why many checks use the QTRY_ macros instead of
// comparing at once.
class MainFrameTest : public QObject {
  Q_OBJECT

  app::test::MessageRecorder messages_{app::test::MessageRecorder::Keep::CaptionAndText};

  // Joins process name and description with " / ", so that a test can compare the log as plain
  // strings without the times, which differ from run to run.
  QStringList LogNames(CMainFrame& frame) {
    QStringList names;
    for (const ProcessLogEntry& line : frame.ProcessLog().Lines())
      names << QString::fromStdString(line.processName + " / " + line.description);
    return names;
  }

 private slots:
  // QtTest calls this once, before the first test, so the windows built later find QStandardPaths
  // already pointing at its test locations.
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
  }
  // QtTest calls this before each test. Several tests compare the complete list of recorded boxes,
  // so they must not see those of an earlier test.
  void init() {
    messages_.Reset();
  }

  void stopWithNothingRunning() {
    CDiskController disk;
    CMainFrame frame(disk);
    // The command is off while nothing runs; the handler itself still logs
    // the pause and the resume.
    QVERIFY(!frame.Action(command::kStop)->isEnabled());
    frame.Stop();
    // The lines are not expected in the log as soon as Stop returns; QTRY_COMPARE runs the event
    // loop until both are there, and only then are their texts compared.
    QTRY_COMPARE(frame.ProcessLog().Lines().size(), size_t(2));
    QCOMPARE(LogNames(frame), QStringList({"Internal File processing / Process Paused",
                                           "Internal File processing / Process Resumed"}));
    QVERIFY(messages_.shown.isEmpty());  // nothing to confirm
  }

  void stopWhileRunning() {
    CDiskController disk;
    CMainFrame frame(disk);
    // No worker thread exists here; setting the flag alone makes the frame take work to be
    // running. Stop acts on the same flag, so its value afterwards shows what the answer did.
    disk.Running = 1;
    messages_.answer = QMessageBox::No;
    frame.Stop();
    // Answering No logs a pause and a resume, the same two lines as with nothing running.
    QTRY_COMPARE(frame.ProcessLog().Lines().size(), size_t(2));
    QCOMPARE(messages_.shown, QStringList{"Confirm|Do you want to stop process?"});
    QCOMPARE(disk.Running.load(), 1u);  // No lets the worker go on
    messages_.answer = QMessageBox::Yes;
    frame.Stop();
    QCOMPARE(disk.Running.load(), 0u);
    // Gives a wrongly logged resume line time to arrive. Without the wait, the check for the pause
    // as last line could pass too early.
    QTest::qWait(20);
    QCOMPARE(LogNames(frame).last(), QString("Internal File processing / Process Paused"));
    disk.Running = 0;
  }

  void exitRules() {
    CDiskController disk;
    CMainFrame frame(disk);
    frame.show();
    disk.Running = 1;
    // close() returns false when the window refuses the close event, so the return value alone
    // shows that the frame stays open.
    QVERIFY(!frame.close());
    QCOMPARE(messages_.shown, QStringList{"Warning|Please stop running process"});
    disk.Running = 0;
    frame.SetBusy(true);
    QVERIFY(!frame.close());
    // The box from the first refusal is still recorded, so only the last one is compared.
    QCOMPARE(messages_.shown.last(), QString("Warning|Please wait..."));
    frame.SetBusy(false);
    // Emptied so that the check after the successful close sees only boxes raised by that close.
    messages_.shown.clear();
    QVERIFY(frame.close());  // no tree: nothing to ask
    QVERIFY(messages_.shown.isEmpty());
  }

  void statusPanes() {
    CDiskController disk;
    CMainFrame frame(disk);
    QCOMPARE(frame.PaneText(1), QString(app::kEmptyTotals));
    QCOMPARE(frame.PaneText(0), QString("Ready"));
    frame.Totals().bytes = 1048576;
    frame.Totals().files = 4;
    frame.Totals().folders = 1;
    frame.StatusPanes(1, 0);
    QCOMPARE(frame.PaneText(1), QString("Total   1.000 MB in 4 Files in 1 Folders"));
    // One byte below 1 MB must stay in KB: 1048575 / 1024 = 1023.999. The number is padded to at
    // least seven characters, so 1.000 above gets two extra spaces and 1023.999 gets none.
    frame.Totals().bytes = 1048575;
    frame.StatusPanes(1, 0);
    QCOMPARE(frame.PaneText(1), QString("Total 1023.999 KB in 4 Files in 1 Folders"));
    frame.Totals().markedBytes = 2048;
    frame.Totals().markedFiles = 2;
    // With 1 as second argument pane 2 shows the marked totals; with 0, as further down, it shows
    // the reading progress. markedFolders was never set, hence the 0 Folders.
    frame.StatusPanes(2, 1);
    QCOMPARE(frame.PaneText(2), QString("Marked   2.000 KB in 2 Files in 0 Folders"));
    disk.progress.done = 10;
    disk.progress.total = 400;
    frame.StatusPanes(2, 0);
    QCOMPARE(frame.PaneText(2), QString("Reading sector 10 of 400"));
    // Pane number -1 blanks the totals pane, which then holds 49 spaces rather than an empty
    // string.
    frame.StatusPanes(-1, 0);
    QCOMPARE(frame.PaneText(1), QString(49, ' '));
  }

  // A worker reports through the sink while it waits: log lines, a tick
  // with both counters 0 (marquee), a percentage, the end with its box.
  void workerMessages() {
    CDiskController disk;
    CMainFrame frame(disk);
    QString marquee, percent;
    bool sawBar = false;
    // The lambda runs on the worker thread and holds references to the locals above, so the worker
    // must be joined before this test returns.
    frame.StartWorker("Saving", [&] {
      ProcessLogEntry line{"Saving process started...", "-----------------------------------", "", kLogInformation};
      disk.sink->LogLine(line);
      disk.sink->ProgressTick();
      // Widgets may only be read on the GUI thread, so the worker hands the reading over. The
      // counters change right after this call, and the marquee text is expected to come from the
      // moment when both were still 0.
      frame.RunOnUi([&] {
        marquee = frame.ProgressText();
        sawBar = frame.HasProgressBar();
      });
      // 50 of 200 gives the 25% expected below.
      disk.progress.total = 200;
      disk.progress.done = 50;
      disk.sink->ProgressTick();
      frame.RunOnUi([&] { percent = frame.ProgressText(); });
      disk.sink->OperationEnded(result_code::kSaveCompleted);
    });
    QVERIFY(frame.Running());
    // Waits with the event loop running, because the worker's RunOnUi calls are carried out by
    // this thread. A blocking join at this point would leave them undone.
    QTRY_VERIFY(!frame.Running());
    frame.JoinWorker();
    QVERIFY(sawBar);
    QCOMPARE(marquee, QString("Saving:"));
    QCOMPARE(percent, QString("Saving :25%"));
    QVERIFY(!frame.HasProgressBar());
    // The end is a line in the status bar and the log, not a box.
    QVERIFY(messages_.shown.isEmpty());
    // The worker saved nothing, so the four counts in the line are 0.
    QCOMPARE(frame.EndLineText(), QString("Saving data completed (0 saved, 0 failed, 0 skipped, 0 damaged)."));
    QCOMPARE(LogNames(frame).first(), QString("Saving process started... / -----------------------------------"));
  }

  // A worker that logs a line per entry goes on without waiting for the
  // window, and the window keeps answering: its event loop is never held
  // for long (a timer probe measures the gaps), and every line arrives, in
  // order, before the end.
  void workerLoggingManyLinesKeepsTheWindowResponsive() {
    CDiskController disk;
    CMainFrame frame(disk);
    // The window is really shown, so the measured gaps include the cost of painting a growing log.
    frame.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    constexpr int kLines = 100000;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1, worst = 0;
    int worstAt = 0;
    QTimer probe;
    probe.setInterval(5);
    // Each tick measures the time since the previous one and keeps the longest gap, with the
    // number of log rows at that moment. Ticks at 100 and 112 ms give a gap of 12. last starts at
    // -1 so that the first tick, which has no predecessor, is not counted.
    connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      if (last >= 0 && now - last > worst) {
        worst = now - last;
        worstAt = frame.ProcessLog().topLevelItemCount();
      }
      last = now;
    });
    probe.start();
    // Written by the worker and read by the test thread, hence atomic.
    std::atomic<bool> workerReturned{false};
    frame.StartWorker("Scanning", [&] {
      for (int i = 0; i < kLines; ++i) {
        ProcessLogEntry line{"Entry", std::to_string(i), "", kLogInformation};
        disk.sink->LogLine(line);
        disk.progress.done = static_cast<uint64_t>(i);
        disk.sink->ProgressTick();
      }
      disk.sink->OperationEnded(result_code::kTurboCompleted);
      workerReturned = true;
    });
    // The program's own event loop (QTRY_ sleeps between its rounds).
    QEventLoop loop;
    QTimer ended;
    // Looks every 20 ms whether the work is over. After 120000 ms it leaves the loop anyway, so a
    // hanging worker shows up as a failed check below and not as a test that never ends.
    connect(&ended, &QTimer::timeout, &loop, [&] {
      if (!frame.Running() || clock.elapsed() > 120000) loop.quit();
    });
    ended.start(20);
    loop.exec();
    QVERIFY(!frame.Running());
    frame.JoinWorker();
    probe.stop();
    QVERIFY(workerReturned);
    const std::vector<ProcessLogEntry> lines = frame.ProcessLog().Lines();
    // The lines, then the end-of-work line.
    QCOMPARE(lines.size(), size_t(kLines + 1));
    for (int i : {0, 1, kLines / 2, kLines - 1}) QCOMPARE(lines[static_cast<size_t>(i)].description, std::to_string(i));
    QCOMPARE(QString::fromStdString(lines.back().processName), QString("End of operation"));
    qInfo("longest gap between 5 ms probe ticks: %lld ms (at %d lines)", static_cast<long long>(worst), worstAt);
    // The gap includes the probe's own 5 ms interval, so the loop may be held for a little under
    // 50 ms at most.
    QVERIFY2(worst < 50, qPrintable(QString("event loop held for %1 ms").arg(worst)));
  }

  // The Options entries are kept in the settings; the wizard opens at
  // start-up unless turned off, and the tip then waits.
  void startupWindowsAndOptions() {
    // Both keys are removed so that the next two checks see the defaults and not values left by an
    // earlier run.
    QSettings().remove(app::kWizardAtStartSetting);
    QSettings().remove(app::kTipAtStartSetting);
    QCOMPARE(app::StartupWindowsFromSettings().wizard, true);
    QCOMPARE(app::StartupWindowsFromSettings().tip, false);
    {
      CDiskController disk;
      CMainFrame frame(disk);
      QVERIFY(!frame.windowTitle().contains("XFS"));
      QAction* wizardAtStart = frame.Action(command::kWizardAtStart);
      QVERIFY(wizardAtStart->isChecked());
      // Unticking the action must store the choice by itself. The frame is gone at the end of this
      // block, so the checks after it can only find the value in the settings.
      wizardAtStart->setChecked(false);
      QVERIFY(!frame.Action(command::kEndBoxes)->isChecked());
    }
    QCOMPARE(app::StartupWindowsFromSettings().wizard, false);
    QCOMPARE(app::StartupWindowsFromSettings().tip, true);
    // Removes the stored choice again, so that it does not reach later tests or runs.
    QSettings().remove(app::kWizardAtStartSetting);
  }

  void processLog() {
    CHMProcessList log;
    // Only the newest line is highlighted: after three additions row 2 has the colour, and rows 0
    // and 1 are back to white.
    for (const char* name : {"one", "two", "three"}) log.AddLine({name, "", "", kLogInformation});
    auto background = [&log](int row) { return log.topLevelItem(row)->background(0).color(); };
    QCOMPARE(background(2), CHMProcessList::kHighlight);
    QCOMPARE(background(0), QColor(Qt::white));
    QCOMPARE(background(1), QColor(Qt::white));
    // A line without description must still give a row, with empty text in column 1.
    ProcessLogEntry nullDescription{"four", {}, {}, kLogError};
    log.ClearAll();
    log.AddLine(nullDescription);
    QCOMPARE(log.topLevelItemCount(), 1);
    QCOMPARE(background(0), CHMProcessList::kHighlight);
    QCOMPARE(log.topLevelItem(0)->text(1), QString());

    QTemporaryDir folder;
    const QString path = folder.filePath("log.txt");
    QVERIFY(log.SaveToFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is compared with the text built from the same lines, and that text is then checked
    // for its form: the name on its own line, the description and the time each after two tabs,
    // then 68 dashes. Here the description is empty, so its line holds the tabs alone.
    const std::string expected = app::ProcessLogFileText(log.Lines());
    QCOMPARE(file.readAll().toStdString(), expected);
    QVERIFY(expected.find("\nfour\n\t\t\n\t\t" + log.Lines()[0].timeText + "\n" + std::string(68, '-')) !=
            std::string::npos);
    // The folder "missing" does not exist; saving must report failure and not create it.
    QVERIFY(!log.SaveToFile(folder.filePath("missing/log.txt")));
  }

  void secondInstanceRefused() {
    QTemporaryDir folder;
    zr::InstanceLock first;
    QVERIFY(app::TakeInstanceLock(first, folder.path().toLocal8Bit().constData()));
    QVERIFY(zr::InstanceLock::IsHeld(zr::kZaroruraMutexName, folder.path().toStdString()));
    zr::InstanceLock second;
    // The lock is tied to the folder, not to the process: a second lock object in this same
    // process is refused as well, which lets the test do without a second program.
    QVERIFY(!app::TakeInstanceLock(second, folder.path().toLocal8Bit().constData()));
    QCOMPARE(messages_.shown, QStringList{
                         "Error|An Instance of Zezovezari Data Recovery is already running.\nPlease close the running "
                         "instance first."});
    // After the release the same second object can take the lock, so its refusal left nothing
    // behind that blocks it.
    first.Release();
    QVERIFY(app::TakeInstanceLock(second, folder.path().toLocal8Bit().constData()));
    zr::InstanceLock third;
    // A folder that cannot hold the lock gives the general load error, not the text about a
    // running instance.
    QVERIFY(!app::TakeInstanceLock(third, "/nonexistent/folder"));
    QCOMPARE(messages_.shown.last(), QString("Error|Failed to load Zezovezari Data Recovery"));
  }

  // The hidden options of the scripted run, shared by both programs; the
  // class name Zediziz is started with stays a positional argument.
  void screenshotOptions() {
    QCommandLineParser plain;
    const app::ScreenshotRequest none = app::ProcessCommandLine(plain, {"zediziz", "HMMainClass"});
    QVERIFY(!none.requested);
    QCOMPARE(plain.positionalArguments(), QStringList{"HMMainClass"});

    QCommandLineParser scripted;
    // The class name follows two options that each take a value. It must come out as the only
    // positional argument and not be taken for one of those values.
    const app::ScreenshotRequest run = app::ProcessCommandLine(
        scripted, {"zediziz", "--image", "/tmp/disk.img", "--screenshot", "/tmp/shots", "HMMainClass"});
    QVERIFY(run.requested);
    QCOMPARE(run.folder, QString("/tmp/shots"));
    QCOMPARE(run.image, QString("/tmp/disk.img"));
    QCOMPARE(scripted.positionalArguments(), QStringList{"HMMainClass"});
  }

  // Notices from a stand-in Zediziz: a child process speaking the wire
  // format, started the way the menu command starts Zediziz.
  void zedizizLaunchAndNotices() {
    CDiskController disk;
    CMainFrame frame(disk);
    frame.show();
    QTemporaryDir folder;
    const QString peer = folder.filePath("zediziz");
    QFile script(peer);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Connects to the socket named by its argument, announces itself (10),
    // then reports that it closed (20), each time waiting for the answer.
    script.write(
        "#!/usr/bin/env python3\n"
        "import socket, struct, sys, os, time\n"
        "name = sys.argv[1]\n"
        "path = name if name.startswith('/') else os.path.join(os.environ.get('TMPDIR', '/tmp'), name)\n"
        "def send(code, data):\n"
        "    s = socket.socket(socket.AF_UNIX); s.connect(path)\n"
        "    s.sendall(struct.pack('<II', code, len(data)) + data)\n"
        "    answer = s.recv(4); s.close()\n"
        "    return struct.unpack('<I', answer)[0]\n"
        "assert send(10, b'Afx:stand-in\\0') == 1\n"
        "time.sleep(0.3)\n"
        "assert send(20, b'') == 1\n");
    // Closing writes out the buffered text before the script is started; besides, Linux can refuse
    // to run a file that is still open for writing.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(frame.LaunchZediziz(peer));
    QVERIFY(!frame.isVisible());  // hidden while Zediziz runs
    // Starting a Python interpreter can be slow, so 10 seconds are allowed. The script sends its
    // name with a zero byte at the end, and the stored name must come without it.
    QTRY_COMPARE_WITH_TIMEOUT(frame.Zediziz().PeerClassName(), QString("Afx:stand-in"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(frame.isVisible(), 10000);
  }

  void noticeCodes() {
    ZedizizLink link;
    QVERIFY(link.Listen());
    QSignalSpy shown(&link, &ZedizizLink::showMainWindow);
    QSignalSpy crash(&link, &ZedizizLink::crashReport);
    // The sender waits for the answer, as the real peer does; the receiver
    // answers from this thread's event loop.
    auto send = [&](uint32_t code, const QByteArray& data) {
      uint32_t answer = 0;
      bool sent = false;
      std::atomic<bool> done{false};
      std::thread sender([&] {
        sent = notice::Send(link.ClassName(), code, data, &answer);
        done = true;
      });
      while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      sender.join();
      return sent ? answer : 0u;
    };
    // A code without a meaning is still answered with 1 but must not bring the window up.
    QCOMPARE(send(99, "ignored"), 1u);
    QCOMPARE(shown.size(), 0);
    // The length 16 covers the 11 characters of the path, the zero byte and "junk"; without it the
    // data would end at the zero. The path must be cut there. The same notice also asks for the
    // main window, hence one shown signal.
    QCOMPARE(send(30, QByteArray("/tmp/report\0junk", 16)), 1u);
    QCOMPARE(crash.size(), 1);
    QCOMPARE(crash.first().first().toString(), QString("/tmp/report"));
    QCOMPARE(shown.size(), 1);

    // At exit the frame asks the peer's window to close.
    notice::Receiver peer;
    QVERIFY(peer.Listen(notice::GenerateClassName("Peer")));
    QList<uint32_t> codes;
    connect(&peer, &notice::Receiver::received, this, [&](uint32_t code, const QByteArray&, uint32_t*) { codes << code; });
    QCOMPARE(send(10, peer.Name().toLocal8Bit() + '\0'), 1u);
    QCOMPARE(link.PeerClassName(), peer.Name());
    // CloseZediziz runs on its own thread because the peer it talks to receives through this
    // thread's event loop, which QTRY_COMPARE keeps running. The join therefore comes after the
    // code has arrived.
    std::thread closer([&] { link.CloseZediziz(); });
    QTRY_COMPARE(codes, QList<uint32_t>{notice::kClose});
    closer.join();
  }

  void crashReportOnFatalSignal() {
    QTemporaryDir folder;
    // The crash happens in a forked child, so the test program survives it and can look at the
    // result.
    const pid_t child = fork();
    if (child == 0) {
      // Only the child changes its folder, so the report lands in the temporary one and the
      // parent's working folder stays as it was. The child leaves through _exit and never returns
      // into the test runner; code 2 means chdir failed, 3 that raise came back.
      if (chdir(folder.path().toLocal8Bit().constData()) != 0) _exit(2);
      app::InstallCrashHandler("", false);
      raise(SIGABRT);
      _exit(3);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // The handler must write its report and still let the process die of the signal. An ordinary
    // exit, such as with 2 or 3, fails here.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGABRT);
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // The array starts zeroed and its last byte is kept out of the call, so a cut host name still
    // ends with a zero.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // "<computer># <weekday>, <dd>-<month>-<year>-<h>-<m>-<s>"
    QVERIFY2(QRegularExpression(QString("^%1# (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d-"
                                        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sept|Oct|Nov|Dec)-\\d{4}-\\d+-\\d+-\\d+$")
                                    .arg(QRegularExpression::escape(host)))
                 .match(files.first())
                 .hasMatch(),
             qPrintable(files.first()));
    QFile report(folder.filePath(files.first()));
    QVERIFY(report.open(QIODevice::ReadOnly));
    QVERIFY(report.readAll().contains(QByteArray("Signal ") + QByteArray::number(SIGABRT)));
  }
};

// Creates a QApplication, which the frames and log widgets of these tests need.
QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
