/*
 * Makes each icon from the application style at its first request and then serves it from a static
 * cache, so an icon already made stays the same when the style changes.
 */
#include "app/icons.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace app {

QIcon EntryIcon(bool folder, bool live) {
  static QIcon cache[4];
  // Deleted folder 0, deleted file 1, live folder 2, live file 3.
  QIcon& icon = cache[(folder ? 0 : 1) + (live ? 2 : 0)];
  if (!icon.isNull()) return icon;
  const QIcon base =
      QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  if (live) return icon = base;
  for (int size : {16, 32}) {
    QPixmap pixmap = base.pixmap(size, size, QIcon::Disabled);
    if (pixmap.isNull()) {
      pixmap = QPixmap(size, size);
      pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(200, 30, 30), size / 8.0));
    // At size 16 the cross runs from 8.8 to 15.2, in the lower right corner, with a pen 2 wide.
    const qreal a = size * 0.55, b = size * 0.95;
    painter.drawLine(QPointF(a, a), QPointF(b, b));
    painter.drawLine(QPointF(b, a), QPointF(a, b));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace app
