// Zarorura, the desktop recovery program.
#include <QApplication>
#include <QCommandLineParser>
#include <QKeyEvent>
#include <QPainter>
#include <QSettings>
#include <QSplashScreen>
#include <QTimer>
#include <cstring>

#include "app/crash_report.h"
#include "app/main_frame.h"
#include "app/screenshot_run.h"
#include "app/startup.h"
#include "engine/disk_controller.h"
#include "engine/store_folder.h"

namespace {

// The splash closes after six seconds or at the first key press or click.
class Splash : public QSplashScreen {
 public:
  explicit Splash(const QPixmap& pixmap) : QSplashScreen(pixmap) {}

 protected:
  // Keys need handling here because QSplashScreen itself reacts only to mouse clicks.
  void keyPressEvent(QKeyEvent*) override { close(); }
};

// Paints into a QPixmap, which needs a QApplication to exist already; main calls this after
// creating one.
QPixmap SplashPicture() {
  QPixmap pixmap(520, 260);
  QPainter painter(&pixmap);
  QLinearGradient gradient(0, 0, 0, 260);
  gradient.setColorAt(0, QColor(24, 64, 128));
  gradient.setColorAt(1, QColor(10, 28, 60));
  painter.fillRect(pixmap.rect(), gradient);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(20);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(0, 70, 520, 50), Qt::AlignCenter, "Zezovezari");
  painter.drawText(QRect(0, 115, 520, 50), Qt::AlignCenter, "Data Recovery");
  font.setPointSize(10);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QRect(0, 200, 520, 30), Qt::AlignCenter, "Zezovezari Labs Inc.  -  version 2.0.1");
  return pixmap;
}

}  // namespace

int main(int argc, char** argv) {
  // This mode returns before the crash handler is installed and before the instance lock is asked
  // for, so it can run while another instance holds that lock.
  if (argc == 3 && std::strcmp(argv[1], "--crash-question") == 0) {
    QApplication application(argc, argv);
    return app::RunCrashQuestion(argv[2]);
  }
  QApplication application(argc, argv);
  app::InstallCrashHandler(QCoreApplication::applicationFilePath().toStdString());

  QCommandLineParser parser;
  const app::ScreenshotRequest screenshot = app::ProcessCommandLine(parser, QCoreApplication::arguments());
  const bool scripted = screenshot.requested;

  zr::InstanceLock lock;
  if (!app::TakeInstanceLock(lock)) return 1;
  // Scratch folders of earlier runs that ended without removing theirs.
  zr::StoreFolder::SweepStale();

  // The names must be set before the first default-constructed QSettings, which takes its storage
  // place from them; the CMainFrame constructor already reads options that way.
  QCoreApplication::setOrganizationName(app::kOrganization);
  QCoreApplication::setApplicationName(app::kApplication);

  std::unique_ptr<Splash> splash;
  if (!scripted) {
    splash = std::make_unique<Splash>(SplashPicture());
    splash->show();
    QTimer::singleShot(6000, splash.get(), &QWidget::close);
    // The event loop has not started yet, so pending events are handled by hand to paint the
    // splash before the window is built.
    application.processEvents();
  }

  // Declared before the frame and therefore destroyed after it: the frame keeps a reference and
  // still uses it in its destructor.
  CDiskController disk;
  CMainFrame frame(disk);
  frame.showMaximized();
  if (splash) splash->raise();

  if (scripted) {
    StartScreenshotRun(frame, screenshot.image, screenshot.folder);
  } else {
    const app::StartupWindows windows = app::StartupWindowsFromSettings();
    // Zero timers put these dialogs off until exec has started the event loop.
    if (windows.tip) QTimer::singleShot(0, &frame, [&frame] { frame.ShowTipOfTheDay(); });
    if (windows.wizard) QTimer::singleShot(0, &frame, [&frame] { frame.RunWizard(false); });
  }
  return application.exec();
}
