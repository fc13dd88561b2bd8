/*
 * Checks the hex preview from its text up to its window, for both Program values. Two tests
 * compare formatted lines of a 40-byte buffer character by character, one scrolls a 30 MiB buffer
 * to prove that a paint draws only the lines on screen, and one runs a preview window without data
 * from construction to release.
 */
#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>
#include <numeric>
#include <vector>

#include "preview/hex_layout.h"
#include "preview/hex_view.h"
#include "preview/preview_window.h"

using preview::Program;

class HexPreviewTest : public QObject {
  Q_OBJECT
 private slots:
  void zarorura_layout_of_a_known_buffer() {
    std::vector<uint8_t> data(40);
    std::iota(data.begin(), data.end(), 0x41);  // "ABC..."
    data[1] = 0xFF;
    data[2] = 0x00;
    QCOMPARE(preview::HexLineCount(Program::Zarorura, data.size()), 3u);
    QCOMPARE(preview::HexLineText(Program::Zarorura, data, 0),
             std::string("00000000    41 FF 00 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50     A..DEFGHIJKLMNOP"));
    QCOMPARE(preview::HexLineText(Program::Zarorura, data, 1),
             std::string("00000010    51 52 53 54 55 56 57 58 - 59 5A 5B 5C 5D 5E 5F 60     QRSTUVWXYZ[\\]^_`"));
    QCOMPARE(preview::HexLineText(Program::Zarorura, data, 2),
             std::string("00000020    61 62 63 64 65 66 67 68 -                             abcdefgh        "));
    // Asking past the end never reads outside the buffer.
    QCOMPARE(preview::HexBodyText(Program::Zarorura, data, 3).substr(0, 8), std::string("        "));
  }

  void zediziz_layout_of_a_known_buffer() {
    std::vector<uint8_t> data(40);
    std::iota(data.begin(), data.end(), 0x41);
    data[1] = 0x0A;  // a control code shows as "."
    data[2] = 0xE9;  // Latin-1 letter, widened as Zediziz does
    // 32 characters go on a line, so 40 bytes make two. The number after "Line" counts lines,
    // where the other layout prints a byte offset (00000010 for its second line).
    QCOMPARE(preview::HexLineCount(Program::Zediziz, data.size()), 2u);
    QCOMPARE(QString::fromStdString(preview::HexLineText(Program::Zediziz, data, 0)),
             QString::fromUtf8("Line 00000000:    A . \u00E9 D E F G H I J K L M N O P Q R S T U V W X Y Z [ \\ ] ^ _ ` "));
    // Eight bytes remain, and the 24 empty cells of two characters each give the 48 spaces.
    QCOMPARE(QString::fromStdString(preview::HexLineText(Program::Zediziz, data, 1)),
             QStringLiteral("Line 00000001:    a b c d e f g h ") + QString(48, ' '));
  }

  void large_buffer_draws_only_visible_lines() {
    std::vector<uint8_t> data(30u << 20, 0x5A);
    preview::CHexView view(Program::Zarorura, data);
    view.resize(700, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.LineCount(), uint64_t(30u << 20) / 16);
    // Rows that fit completely, plus two for rows cut off at the top and bottom edges.
    const int visible = view.viewport()->height() / view.LineHeight() + 2;
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    // repaint() paints at once, so the counter read next belongs to the scrolled position;
    // update() would only queue the paint.
    view.viewport()->repaint();
    QVERIFY(view.LinesDrawnLastPaint() > 0);
    QVERIFY(view.LinesDrawnLastPaint() <= visible);
    // At the end of the scroll range the last line is fully in view: first line plus whole rows
    // equals 1,966,080.
    QCOMPARE(static_cast<uint64_t>(view.FirstVisibleLine()) + view.viewport()->height() / view.LineHeight(),
             view.LineCount());
  }

  void empty_buffer_shows_preview_failed_and_release_runs() {
    bool released = false;
    {
      auto* window = new preview::CPreviewWnd(Program::Zarorura, "a.bin", {}, [&] { released = true; });
      QCOMPARE(window->windowTitle(), QStringLiteral("a.bin hex view"));
      window->show();
      QVERIFY(QTest::qWaitForWindowExposed(window));
      QCOMPARE(window->View()->LinesDrawnLastPaint(), 0);
      QVERIFY(window->Header());
      QCOMPARE(window->Header()->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("ANSI"));
      QSignalSpy closed(window, &preview::CPreviewWnd::closed);
      window->close();
      QTest::qWait(0);
      // Flushes deferred deletions, so that a window deleting itself on close is gone before
      // released is checked.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCOMPARE(closed.count(), 1);
    }
    QVERIFY(released);
    preview::CPreviewWnd zediziz(Program::Zediziz, "found.bin", {});
    QCOMPARE(zediziz.windowTitle(), QStringLiteral("found.bin"));
    QVERIFY(!zediziz.Header());
  }
};

QTEST_MAIN(HexPreviewTest)
#include "hex_preview_test.moc"
