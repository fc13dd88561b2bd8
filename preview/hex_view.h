// The byte dump of a preview buffer. Only the lines inside the area being
// repainted are formatted and drawn, so a 30 MiB buffer scrolls as lightly as
// a small one; the view never keeps formatted text.
#pragma once

#include <QAbstractScrollArea>
#include <cstdint>
#include <functional>
#include <span>

#include "preview/program.h"

namespace preview {

class CHexView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // data must stay valid while the view lives; release (when given) runs when
  // the view is destroyed, so the owner can free the buffer.
  CHexView(Program program, std::span<const uint8_t> data, std::function<void()> release = {},
           QWidget* parent = nullptr);
  ~CHexView() override;

  // x positions of the two guide lines (Zarorura's header columns); none by default.
  void SetGuideLines(int first, int second);

  std::span<const uint8_t> Data() const { return data_; }
  int LineHeight() const { return lineHeight_; }
  int CharacterWidth() const { return characterWidth_; }
  uint64_t LineCount() const { return lineCount_; }
  int FirstVisibleLine() const;
  // Lines formatted by the last paint, for checking that only visible lines are drawn.
  int LinesDrawnLastPaint() const { return linesDrawn_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Ctrl+Home / Ctrl+End go to the first / last line; Esc closes the window.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ResetScrollSizes();

  Program program_;
  std::span<const uint8_t> data_;
  std::function<void()> release_;
  int lineHeight_ = 1;
  int characterWidth_ = 1;
  uint64_t lineCount_ = 0;
  int guideFirst_ = -1;
  int guideSecond_ = -1;
  int linesDrawn_ = 0;
};

}  // namespace preview
