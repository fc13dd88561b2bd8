#include "preview/image_window.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

namespace preview {

CImageViewWindow::CImageViewWindow(Program program, const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Window), program_(program), status_(QString::fromLatin1(kLoadingText)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  setAutoFillBackground(true);
  resize(800, 600);
}

CImageViewWindow::~CImageViewWindow() {
  if (program_ == Program::Zarorura && !path_.isEmpty()) QFile::remove(path_);
  emit closed();
}

bool CImageViewWindow::Load(const QString& path) {
  picture_ = QImage();
  path_ = path;
  QImageReader reader(path);
  // Decoders of damaged files may claim any size; the reader's allocation
  // limit keeps a hostile header from taking the memory.
  reader.setAutoTransform(false);
  picture_ = reader.read();
  if (picture_.isNull()) {
    status_ = QString::fromLatin1(kDrawingFailedText);
    path_.clear();
  }
  update();
  return !picture_.isNull();
}

void CImageViewWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

void CImageViewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!picture_.isNull()) {
    // The picture as large as the window allows, its aspect ratio kept,
    // centred on the window's background.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, picture_);
    return;
  }
  painter.fillRect(rect(), palette().color(QPalette::Window));
  QFont font("Batang");
  font.setPixelSize(14);
  font.setWeight(QFont::Black);
  font.setUnderline(true);
  painter.setFont(font);
  painter.setPen(QColor(128, 128, 128));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, status_);
}

}  // namespace preview
