#include "app/startup.h"

#include <QCommandLineParser>
#include <QSettings>

#include "app/message_box.h"

namespace app {

bool TakeInstanceLock(zr::InstanceLock& lock, const char* folder) {
  const auto result = lock.Acquire(zr::kZaroruraMutexName, folder ? folder : "");
  if (result == zr::InstanceLock::Result::Acquired) return true;
  ShowMessage(nullptr, QMessageBox::Critical, "Error",
              result == zr::InstanceLock::Result::AlreadyExists
                  ? "An Instance of Zezovezari Data Recovery is already running.\nPlease close the running instance first."
                  : "Failed to load Zezovezari Data Recovery");
  return false;
}

ScreenshotRequest ProcessCommandLine(QCommandLineParser& parser, const QStringList& arguments) {
  QCommandLineOption screenshot("screenshot", "", "folder");
  QCommandLineOption image("image", "", "path");
  screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
  image.setFlags(QCommandLineOption::HiddenFromHelp);
  // Both options must be added before process(), which ends the program on an option it does not
  // know. "--screenshot out --image d.img" gives {true, "out", "d.img"}; an option left out gives
  // an empty string.
  parser.addOption(screenshot);
  parser.addOption(image);
  parser.process(arguments);
  return {parser.isSet(screenshot), parser.value(screenshot), parser.value(image)};
}

StartupWindows StartupWindowsFromSettings() {
  QSettings settings;
  StartupWindows windows;
  windows.wizard = settings.value(kWizardAtStartSetting, 1).toInt() != 0;
  windows.tip = !windows.wizard && settings.value(kTipAtStartSetting, 1).toInt() != 0;
  return windows;
}

}  // namespace app
