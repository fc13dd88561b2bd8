/*
 * Draws a scrollable hex dump straight from a byte buffer it does not own. The constructor
 * measures the font and counts the lines, and ResetScrollSizes turns those figures and the
 * viewport size into scroll ranges, again after each resize. Painting reads the scroll bars back:
 * the vertical value is the index of the top line, the horizontal one a shift in pixels. Text is
 * formatted anew for each repaint.
 */
#include "preview/hex_view.h"

#include <QKeyEvent>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "preview/hex_layout.h"

namespace preview {

namespace {
// Zarorura's scroll width in characters; Zediziz's follows its longer line.
int ScrollWidthCharacters(Program program) { return program == Program::Zarorura ? 81 : 18 + 64; }
}  // namespace

CHexView::CHexView(Program program, std::span<const uint8_t> data, std::function<void()> release, QWidget* parent)
    : QAbstractScrollArea(parent), program_(program), data_(data), release_(std::move(release)) {
  QFont font("Courier New", 10);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  // The named font may be missing and its substitute proportional, which would break the columns;
  // the system's fixed font then takes over at the same point size.
  if (!QFontInfo(font).fixedPitch()) {
    const int points = font.pointSize();
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(points);
  }
  viewport()->setFont(font);
  setFont(font);
  const QFontMetrics metrics(font);
  // At least 1, because the height is a divisor in scrolling and painting. Both metrics and the
  // line count must be set before ResetScrollSizes runs.
  lineHeight_ = std::max(1, metrics.height() + metrics.leading());
  characterWidth_ = std::max(1, metrics.averageCharWidth());
  lineCount_ = HexLineCount(program_, data_.size());
  viewport()->setAutoFillBackground(true);
  QPalette colours = viewport()->palette();
  colours.setColor(QPalette::Window, Qt::white);
  colours.setColor(QPalette::WindowText, Qt::black);
  viewport()->setPalette(colours);
  ResetScrollSizes();
}

CHexView::~CHexView() {
  if (release_) release_();
}

void CHexView::SetGuideLines(int first, int second) {
  guideFirst_ = first;
  guideSecond_ = second;
  viewport()->update();
}

int CHexView::FirstVisibleLine() const { return verticalScrollBar()->value(); }

void CHexView::ResetScrollSizes() {
  // The vertical bar counts lines, which keeps a 2-million-line buffer far
  // inside the bar's int range whatever the font.
  const int visibleLines = std::max(1, viewport()->height() / lineHeight_);
  // The highest top line still fills the view: 100 lines with room for 30 give 70. When everything
  // fits it is 0, and the comparison keeps the unsigned subtraction from wrapping.
  const uint64_t maxFirst = lineCount_ > static_cast<uint64_t>(visibleLines) ? lineCount_ - visibleLines : 0;
  verticalScrollBar()->setRange(0, static_cast<int>(std::min<uint64_t>(maxFirst, INT_MAX)));
  verticalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setPageStep(program_ == Program::Zarorura ? 10 : visibleLines);
  const int width = ScrollWidthCharacters(program_) * characterWidth_ + 4;
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setSingleStep(characterWidth_);
  horizontalScrollBar()->setPageStep(10 * characterWidth_);
}

void CHexView::keyPressEvent(QKeyEvent* event) {
  const bool control = event->modifiers() & Qt::ControlModifier;
  if (control && event->key() == Qt::Key_End) {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  } else if (control && event->key() == Qt::Key_Home) {
    verticalScrollBar()->setValue(0);
  } else if (event->key() == Qt::Key_Escape) {
    // Closes the whole top-level window that holds the view, not just the view.
    window()->close();
  } else {
    // Arrow and page keys are left to the base class, which passes them to the scroll bars.
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void CHexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  ResetScrollSizes();
}

void CHexView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect clip = event->rect();
  linesDrawn_ = 0;
  // Returning here also protects the code below, where lineCount_ - 1 would wrap for an empty
  // buffer.
  if (data_.empty()) {
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("Preview failed."));
    return;
  }
  const int dx = -horizontalScrollBar()->value();
  const uint64_t top = static_cast<uint64_t>(verticalScrollBar()->value());
  const uint64_t firstLine = top + static_cast<uint64_t>(std::max(0, clip.top()) / lineHeight_);
  // Rounds the lower edge up so a partly uncovered line is drawn too. With a line height of 16, a
  // clip from 40 with height 20 asks for lines top + 2 to top + 4, and the next step cuts that at
  // the last line.
  const uint64_t lastWanted = top + static_cast<uint64_t>((clip.top() + clip.height() + lineHeight_ - 1) / lineHeight_);
  const uint64_t lastLine = std::min(lineCount_ - 1, lastWanted);
  const int ascent = painter.fontMetrics().ascent();
  for (uint64_t line = firstLine; line <= lastLine; ++line) {
    // drawText takes the baseline, so the ascent is added to the top of the row.
    const int y = static_cast<int>(line - top) * lineHeight_ + 2 + ascent;
    if (program_ == Program::Zarorura) {
      painter.setPen(QColor(192, 192, 192));
      painter.drawText(dx + 2, y, QString::fromLatin1(HexOffsetText(program_, line)));
      painter.setPen(Qt::black);
      // The body starts after the eight offset digits and brings its own blanks as the gap.
      painter.drawText(dx + 8 * characterWidth_ + 2, y, QString::fromLatin1(HexBodyText(program_, data_, line)));
    } else {
      painter.setPen(palette().color(QPalette::WindowText));
      // UTF-8 here, since bytes from 160 up were encoded as two bytes each.
      painter.drawText(dx + 2, y, QString::fromUtf8(HexBodyText(program_, data_, line)));
    }
    ++linesDrawn_;
  }
  // A negative first position turns both guides off. They are drawn over the text and do not move
  // with horizontal scrolling.
  if (guideFirst_ >= 0) {
    painter.setPen(Qt::black);
    painter.drawLine(guideFirst_, clip.top(), guideFirst_, clip.bottom());
    painter.drawLine(guideSecond_, clip.top(), guideSecond_, clip.bottom());
  }
}

}  // namespace preview
