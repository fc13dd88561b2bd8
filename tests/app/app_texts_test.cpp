// Texts the program shows or writes: status panes, progress, log file,
// sizes, crash report name, contents-list cells.
#include <QtTest>

#include "app/app_texts.h"

// Qt Test runs each private slot as a test, once per row where a slot of the same name plus _data
// fills a table. QFETCH reads a column by name and type, and both must match addColumn.
class AppTextsTest : public QObject {
  Q_OBJECT
 private slots:
  // The one line each end gives in the status bar and the log: the raw
  // scan says what it found (nothing, on a whole disk, is said so), never
  // the basic scan's advice.
  void endOfWorkLines_data() {
    // Which column decides the wording depends on the code: with 3, finished separates completed
    // from aborted, while the two save rows both have finished set and differ in code, 1 for
    // completed and 0 for aborted.
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("wholeDisk");
    QTest::addColumn<qulonglong>("files");
    QTest::addColumn<QString>("line");
    QTest::newRow("basic scan") << 3 << true << false << false << 12ull
        << "Basic Scan completed: 12 files in 3 folders. If the files you look for are not listed, try Tools > Turbo Scan.";
    QTest::newRow("basic scan stopped") << 3 << false << false << false << 12ull
        << "Basic Scan aborted: the tree holds what was read before the stop.";
    QTest::newRow("raw scan") << 3 << true << true << false << 1ull
        << "Raw Scan completed: 1 file found, filed by type under Root. Tick what you want and use Save Selected.";
    QTest::newRow("raw scan of a volume, nothing") << 3 << true << true << false << 0ull
        << "Raw Scan completed: no file of the chosen types was found on the volume.";
    QTest::newRow("raw scan of the disk, nothing") << 3 << true << true << true << 0ull
        << "Raw Scan of the whole disk completed: no file of the chosen types was found anywhere on it.";
    QTest::newRow("raw scan stopped") << 3 << false << true << true << 4ull
        << "Raw Scan aborted: 4 files found before the stop.";
    QTest::newRow("turbo") << 5 << true << false << false << 12ull << "Turbo Scan completed: 12 files in 3 folders.";
    QTest::newRow("turbo stopped") << 4 << false << false << false << 0ull << "Turbo Scan aborted.";
    QTest::newRow("save") << 1 << true << false << false << 0ull
        << "Saving data completed (2 saved, 0 failed, 0 skipped, 0 damaged) into /tmp/out.";
    QTest::newRow("save stopped") << 0 << true << false << false << 0ull
        << "Saving data aborted (2 saved, 0 failed, 0 skipped, 0 damaged) into /tmp/out.";
    QTest::newRow("search") << 2 << true << false << false << 0ull << "Searching for file type(s) finished.";
  }
  void endOfWorkLines() {
    QFETCH(int, code);
    QFETCH(bool, finished);
    QFETCH(bool, raw);
    QFETCH(bool, wholeDisk);
    QFETCH(qulonglong, files);
    QFETCH(QString, line);
    app::WorkEnd end;
    end.code = code;
    end.finished = finished;
    end.rawScan = raw;
    end.wholeDisk = wholeDisk;
    end.files = files;
    // The folder count is the same for each row, hence "in 3 folders" in the expected lines that
    // name folders.
    end.folders = 3;
    if (code <= 1) {
      end.saveCounts = "2 saved, 0 failed, 0 skipped, 0 damaged";
      end.destination = "/tmp/out";
    }
    QCOMPARE(QString::fromStdString(app::EndOfWorkLine(end)), line);
    QVERIFY(!QString::fromStdString(app::EndOfWorkLine(end)).contains('\n'));
    // The raw scan's box says the same; it never gives the basic scan's text.
    if (raw) QCOMPARE(QString::fromStdString(app::EndOfWorkBoxText(end)), line);
  }

  void totals_data() {
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0ull << false << "Total   0.000 KB in 3 Files in 2 Folders";
    // 1048575 / 1024 is 1023.99902, which stays in KB as 1023.999; one byte more moves to MB.
    // Numbers are padded to seven characters, so this eight-character one gets no blanks beyond
    // the separator.
    QTest::newRow("just below 1 MiB") << 1048575ull << false << "Total 1023.999 KB in 3 Files in 2 Folders";
    QTest::newRow("exactly 1 MiB") << 1048576ull << false << "Total   1.000 MB in 3 Files in 2 Folders";
    QTest::newRow("exactly 1 GiB") << 1073741824ull << false << "Total   1.000 GB in 3 Files in 2 Folders";
    QTest::newRow("marked") << 1572864ull << true << "Marked   1.500 MB in 3 Files in 2 Folders";
  }
  void totals() {
    QFETCH(qulonglong, bytes);
    QFETCH(bool, marked);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(app::TotalsText(bytes, 3, 2, marked)), expected);
  }

  void progress_data() {
    QTest::addColumn<qulonglong>("total");
    QTest::addColumn<qulonglong>("done");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("percent");
    // With nothing to measure, the text has no number and the percent is -1; the label also loses
    // the blank before the colon.
    QTest::newRow("both zero: marquee") << 0ull << 0ull << "Scanning:" << -1;
    // 200 / 3 is 66.67, cut down to 66 rather than rounded to 67.
    QTest::newRow("floor") << 3ull << 2ull << "Scanning :66%" << 66;
    QTest::newRow("complete") << 7ull << 7ull << "Scanning :100%" << 100;
    // Beyond 2^53 a double would round the product up to the next percent.
    QTest::newRow("huge counters") << 10000000000000000000ull << 9999999999999999999ull << "Scanning :99%" << 99;
    QTest::newRow("done without total") << 0ull << 5ull << "Scanning :100%" << 100;
    QTest::newRow("done past the total") << 1000ull << 2500ull << "Scanning :100%" << 100;
  }
  void progress() {
    QFETCH(qulonglong, total);
    QFETCH(qulonglong, done);
    QFETCH(QString, expected);
    QFETCH(int, percent);
    // Zero is not the expected percent of any row, so a call that leaves got untouched fails.
    int got = 0;
    QCOMPARE(QString::fromStdString(app::ProgressText("Scanning", total, done, &got)), expected);
    QCOMPARE(got, percent);
  }

  void sizes() {
    QCOMPARE(QString::fromStdString(app::DriveSizeText(512ull << 20)), QString("512.00 MB"));
    QCOMPARE(QString::fromStdString(app::DriveSizeText(500107862016ull)), QString("465.76 GB"));
    // 2097152 sectors of 512 bytes are 1073741824 bytes. Volume sizes have three decimals and
    // padding, drive sizes two decimals and none.
    QCOMPARE(QString::fromStdString(app::VolumeSizeText(2097152ull * 512)), QString("  1.000 GB"));
    QCOMPARE(QString::fromStdString(app::VolumeSizeText(1023)), QString("  0.999 KB"));
  }

  void logFile() {
    const std::string header =
        "------------------------Zezovezari Data Recovery v2.0.1  Process Log------------------------\n\n";
    // The separator brings its own leading line break. It stands before the first entry, between
    // entries and after the last, so two entries need three of them and an empty log has one.
    const std::string separator = "\n" + std::string(68, '-');
    QCOMPARE(app::ProcessLogFileText({}), header + separator);
    ProcessLogEntry first{"Selected SGI (XFS) logical drive 1", "Starting Sector 2048, Size  64.000 MB",
                          "Tue Dec 15 2026 05:41:35", 0};
    // An empty second text still yields its line, holding just the two tabs. The closing number, 2
    // here, does not appear in the file.
    ProcessLogEntry second{"Completed processing Internal File System Structure", "", "Tue Dec 15 2026 05:41:36", 2};
    QCOMPARE(app::ProcessLogFileText({first, second}),
             header + separator + "\nSelected SGI (XFS) logical drive 1\n\t\tStarting Sector 2048, Size  64.000 MB"
                                  "\n\t\tTue Dec 15 2026 05:41:35" +
                 separator + "\nCompleted processing Internal File System Structure\n\t\t\n\t\tTue Dec 15 2026 05:41:36" +
                 separator);
  }

  void logTime() {
    // ctime's fields with the year moved before the time, single blanks.
    qputenv("TZ", "UTC");
    // Makes the C library take up the new TZ. The setting lasts for the whole process, so tests
    // run after this one see UTC too.
    tzset();
    QCOMPARE(QString::fromStdString(app::LogTimeText(1797313295)), QString("Tue Dec 15 2026 05:41:35"));
    // ctime would pad the day with a second blank, as in "Jan  3".
    QCOMPARE(QString::fromStdString(app::LogTimeText(86400 * 2)), QString("Sat Jan 3 1970 00:00:00"));
  }

  void crashName() {
    // A tm counts months from 0 and years from 1900, so 8 and 126 are September 2026. The weekday
    // is taken from tm_wday, not worked out from the date; the day gets two digits, the time
    // fields do not.
    std::tm when{};
    when.tm_wday = 2;
    when.tm_mday = 5;
    when.tm_mon = 8;
    when.tm_year = 126;
    when.tm_hour = 7;
    when.tm_min = 4;
    when.tm_sec = 9;
    QCOMPARE(QString::fromStdString(app::CrashReportFileName("build-host", when)),
             QString("build-host# Tue, 05-Sept-2026-7-4-9"));
  }

  void cells() {
    QCOMPARE(QString::fromStdString(app::DateCellText(86400)), QString("02-01-1970"));
    // Zero counts as no date and leaves the cell empty instead of showing 01-01-1970.
    QCOMPARE(QString::fromStdString(app::DateCellText(0)), QString());
    // Past 32-bit seconds and before 1970: not 1903, not 1970.
    QCOMPARE(QString::fromStdString(app::DateCellText(2208988800)), QString("01-01-2040"));
    QCOMPARE(QString::fromStdString(app::DateCellText(-31536000)), QString("01-01-1969"));
    QCOMPARE(QString::fromStdString(app::IdCellText(UINT64_MAX)), QString());
    QCOMPARE(QString::fromStdString(app::IdCellText(128)), QString("128"));
  }
};

// No widgets are used, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(AppTextsTest)
#include "app_texts_test.moc"
