/*
 * Shows a modal message box and fits a top-level window onto a screen. PlaceInsideScreen works out
 * the frame's margins, shrinks the window until frame and content fit the available area, centres
 * it, then clamps its corner so that the whole frame stays inside.
 */
#include "preview/program.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace preview {

QMessageBox::StandardButton AskWithMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                              const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void PlaceInsideScreen(QWidget* window, const QWidget* near) {
  if (!window) return;
  QScreen* screen = near ? near->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  // Room for the title bar and borders the window manager adds; once shown,
  // the real margins are known.
  QMargins frame(8, 32, 8, 8);
  if (window->isVisible()) {
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                     outer.bottom() - inner.bottom());
  }
  // An available area of 1920 by 1080 with the assumed margins leaves 1904 by 1040 for the
  // content.
  const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                   std::max(1, available.height() - frame.top() - frame.bottom()));
  window->resize(window->size().boundedTo(room));
  const QSize outer = window->size().grownBy(frame);
  QPoint topLeft = near && near->isVisible() ? near->frameGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2)
                        : available.center() - QPoint(outer.width() / 2, outer.height() / 2);
  // QRect::right() is the last pixel inside, hence the + 1: 1920 available pixels from 0 and an
  // outer width of 800 allow x from 0 to 1120. The inner max keeps the upper bound from falling
  // below the lower, which std::clamp requires.
  topLeft.setX(std::clamp(topLeft.x(), available.left(), std::max(available.left(), available.right() + 1 - outer.width())));
  topLeft.setY(std::clamp(topLeft.y(), available.top(), std::max(available.top(), available.bottom() + 1 - outer.height())));
  // move() places the frame's corner on top-level windows.
  window->move(topLeft);
}

}  // namespace preview
