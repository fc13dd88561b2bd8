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

}  // namespace app
