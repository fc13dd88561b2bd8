// Start-up pieces that can be checked without starting the program.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/instance_lock.h"

class QCommandLineParser;
class QWidget;

namespace app {

inline constexpr const char* kOrganization = "Zezovezari Labs Inc.";
inline constexpr const char* kApplication = "Zezovezari Zoze Vovodaru Zevor";

// Takes the program's instance lock. When another instance holds it, shows
// "An Instance of Zezovezari Data Recovery is already running ..." (or
// "Failed to load Zezovezari Data Recovery" when the lock cannot be made)
// and returns false.
bool TakeInstanceLock(zr::InstanceLock& lock, const char* folder = nullptr);

// What the hidden options of the scripted screenshot run ask for:
// --screenshot <folder> and --image <path>.
struct ScreenshotRequest {
  bool requested = false;  // --screenshot was given
  QString folder;
  QString image;
};

// Processes the program's command line (QCoreApplication::arguments())
// with `parser`, which learns the hidden screenshot options; the positional
// arguments stay on `parser`.
ScreenshotRequest ProcessCommandLine(QCommandLineParser& parser, const QStringList& arguments);

// Settings of the Options menu and the start-up windows, with their
// defaults in one place.
inline constexpr const char* kWizardAtStartSetting = "Wizard/StartUp";    // 0/1, default 1
inline constexpr const char* kTipAtStartSetting = "Tip/StartUp";          // 0/1, default 1
inline constexpr const char* kEndBoxesSetting = "Options/EndMessageBoxes";  // 0/1, default 0
inline constexpr const char* kHiddenColumnsSetting = "Options/HiddenColumns";  // list of column numbers
inline constexpr const char* kRecentImagesSetting = "Wizard/RecentImages";  // newest first

// The windows the program opens once its main window is up: the recovery
// wizard (on by default), and the tip of the day only when the wizard does
// not open, so that it never stands over the wizard.
struct StartupWindows {
  bool wizard = true;
  bool tip = false;
};
StartupWindows StartupWindowsFromSettings();

}  // namespace app
