/*
 * Checks which file names count as pictures and how the image window loads, scales and drops one.
 * Both window tests put a file in a temporary folder, pass its path to Load and look at the
 * window's state, then destroy the window to see whether the file goes with it, which depends on
 * the Program value.
 */
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "preview/image_window.h"
#include "preview/picture_test.h"

using preview::Program;

class ImagePreviewTest : public QObject {
  Q_OBJECT
 private slots:
  // Letter case is ignored. With the first dot as the start, "a.b.png" has the extension "b.png"
  // and fails, while ".png" passes with nothing before the dot.
  void picture_test_by_extension() {
    const struct {
      const char* name;
      bool picture;
    } cases[] = {
        {"100.JPG", true}, {"photo.jpeg", true}, {"scan.TIF", true}, {"x.png", true},  {"y.bmp", true},
        {"a.b.png", false},  // the extension starts at the first dot
        {"readme", false},   {"notes.txt", false}, {".png", true},  {"png", false},
    };
    for (const auto& c : cases) QVERIFY2(preview::IsPictureName(c.name) == c.picture, c.name);
  }

  void decodes_and_fits_a_picture() {
    QTemporaryDir dir;
    const QString path = dir.filePath("red.png");
    QImage red(4, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(path));
    auto* window = new preview::CImageViewWindow(Program::Zarorura, "red.png");
    QCOMPARE(window->StatusText(), QStringLiteral("Please Wait. Loading Image file..."));
    window->resize(200, 50);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->Load(path));
    QCOMPARE(window->PictureSize(), QSize(4, 2));
    const QImage shown = window->grab().toImage();
    // 4 x 2 in a 200 x 50 window: 100 x 50 in the middle, aspect ratio kept.
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
    // The picture covers x from 50 to 150 over the full height, so (145, 48) is red, while (198,
    // 48) and (1, 1) lie in the side margins.
    QCOMPARE(shown.pixelColor(shown.width() / 2 + 45, shown.height() - 2), QColor(Qt::red));
    QVERIFY(shown.pixelColor(shown.width() - 2, shown.height() - 2) != QColor(Qt::red));
    QVERIFY(shown.pixelColor(1, 1) != QColor(Qt::red));
    // Zarorura's build removes the temporary copy with the window.
    delete window;
    QVERIFY(!QFile::exists(path));
  }

  void damaged_picture_falls_back() {
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.jpg");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Starts with the JPEG signature bytes, so name and signature both look right and the failure
    // has to come from decoding.
    file.write("\xFF\xD8\xFF\xE0 this is not really a JPEG");
    file.close();
    {
      preview::CImageViewWindow window(Program::Zediziz, "broken.jpg");
      QVERIFY(!window.Load(path));
      QVERIFY(!window.HasPicture());
      QCOMPARE(window.StatusText(), QStringLiteral("Drawing Failed..."));
      QVERIFY(window.Path().isEmpty());
    }
    QVERIFY(QFile::exists(path));  // Zediziz leaves its copy
  }
};

QTEST_MAIN(ImagePreviewTest)
#include "image_preview_test.moc"
