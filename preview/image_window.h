// The picture preview: a window that decodes a temporary copy of a found or
// recovered file and stretches it over its whole client area. Until decoding
// ends it shows "Please Wait. Loading Image file..."; a file that cannot be
// decoded leaves "Drawing Failed..." in its place.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "preview/program.h"

namespace preview {

inline constexpr const char* kLoadingText = "Please Wait. Loading Image file...";
inline constexpr const char* kDrawingFailedText = "Drawing Failed...";

class CImageViewWindow : public QWidget {
  Q_OBJECT
 public:
  // Zarorura's build removes the temporary copy when the window goes;
  // Zediziz's leaves it in the temporary folder.
  CImageViewWindow(Program program, const QString& title, QWidget* parent = nullptr);
  ~CImageViewWindow() override;

  // Decodes the file at path (the previous picture is dropped first).
  // Returns false, with "Drawing Failed..." shown and the path cleared, when
  // it cannot be decoded.
  bool Load(const QString& path);

  QString Path() const { return path_; }
  QString StatusText() const { return status_; }
  bool HasPicture() const { return !picture_.isNull(); }
  QSize PictureSize() const { return picture_.size(); }

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Program program_;
  QString path_;
  QString status_;
  QImage picture_;
};

}  // namespace preview
