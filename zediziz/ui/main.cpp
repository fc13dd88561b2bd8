// Zediziz, the whole-disk carving program started by Zarorura.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdlib>
#include <cstring>

#include "app/crash_report.h"
#include "app/startup.h"
#include "preview/notice_channel.h"
#include "zediziz/ui/fixed_drive.h"
#include "zediziz/ui/main_window.h"
#include "zediziz/ui/screenshot_run.h"
#include "zediziz/ui/startup.h"

namespace {
// Where the crash question finds the main program's class name: the
// question runs in a fresh copy of the program, which inherits it.
constexpr const char* kMainClassVariable = "ZEDIZIZ_MAIN_CLASS";
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--crash-question") == 0) {
    QApplication application(argc, argv);
    // Notice 30: the crash report's path, to the main program that started us.
    if (const char* mainClass = std::getenv(kMainClassVariable))
      notice::Send(QString::fromLocal8Bit(mainClass), notice::kZedizizCrashed, QByteArray(argv[2]), nullptr, 3000);
    return app::RunCrashQuestion(argv[2]);
  }
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(app::kOrganization);
  QCoreApplication::setApplicationName(app::kApplication);

  QCommandLineParser parser;
  const app::ScreenshotRequest screenshot = app::ProcessCommandLine(parser, QCoreApplication::arguments());

  zr::InstanceLock ownLock;
  QString mainClass;
  if (zd::CheckStartup(parser.positionalArguments(), ownLock, mainClass) != zd::StartResult::Run) return 1;
  setenv(kMainClassVariable, mainClass.toLocal8Bit().constData(), 1);
  app::InstallCrashHandler(QCoreApplication::applicationFilePath().toStdString());

  zd::Session session;
  session.programOnFixedDrive = zd::IsFixedDrive(QCoreApplication::applicationFilePath().toStdString());
  zd::CZedizizWindow window(session, mainClass);
  QObject::connect(&window, &zd::CZedizizWindow::closed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
  if (screenshot.requested) {
    // The scripted run looks only at the image it is given.
    session.listDisks = [] { return std::vector<zd::DiskRecord>{}; };
    zd::StartScreenshotRun(window, screenshot.image, screenshot.folder);
  }
  window.ShowDiskPage();
  window.show();
  return application.exec();
}
