#include "zediziz/ui/startup.h"

#include "app/message_box.h"

namespace zd {

StartResult CheckStartup(const QStringList& arguments, zr::InstanceLock& ownLock, QString& mainClass,
                         const std::string& lockFolder) {
  // The class name is the command line without its double quotes and spaces.
  QString stripped = arguments.join(QString());
  stripped.remove('"');
  stripped.remove(' ');
  if (stripped.isEmpty()) {
    app::ShowMessage(nullptr, QMessageBox::Critical, "Error",
                     "Please select Zediziz option from Zezovezari Windows Data Recovery.");
    return StartResult::NoArgument;
  }
  if (!zr::InstanceLock::IsHeld(zr::kZaroruraMutexName, lockFolder)) {
    app::ShowMessage(nullptr, QMessageBox::Critical, "Error", "Zezovezari Windows Data Recovery is not running.");
    return StartResult::MainNotRunning;
  }
  // A lock that cannot be made at all does not stop Zediziz.
  if (ownLock.Acquire(zr::kZedizizMutexName, lockFolder) == zr::InstanceLock::Result::AlreadyExists) {
    app::ShowMessage(nullptr, QMessageBox::Critical, "Error", "Zezovezari Zediziz is already running.");
    return StartResult::AlreadyRunning;
  }
  mainClass = stripped;
  return StartResult::Run;
}

}  // namespace zd
