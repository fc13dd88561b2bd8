/*
 * Compares everything after a name's first dot with the formats Qt can read, so x.PNG passes while
 * a.b.png and a dotless name fail.
 */
#include "preview/picture_test.h"

#include <QImageReader>

namespace preview {

bool IsPictureName(const QString& name) {
  const qsizetype dot = name.indexOf('.');
  if (dot < 0) return false;
  const QString extension = name.mid(dot + 1);
  const QList<QByteArray> suffixes = QImageReader::supportedImageFormats();
  for (auto it = suffixes.crbegin(); it != suffixes.crend(); ++it)
    if (extension.compare(QString::fromLatin1(*it), Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace preview
