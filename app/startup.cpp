#include "app/startup.h"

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

}  // namespace app
