// The desktop programs' second question before a save: asked only when the
// chosen folder lies on the source itself (a file system mounted from it).
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

// True when `destination` is not on `source`, or the user answers Yes to
// saving there anyway. `lost` ends the warning: what saving there would
// overwrite ("recovered", "found").
bool ConfirmDestinationOffSource(QWidget* parent, const std::string& source, const QString& destination,
                                 const char* lost);

}  // namespace app
