#include "app/source_guard.h"

#include "app/message_box.h"
#include "engine/same_device.h"

namespace app {

bool ConfirmDestinationOffSource(QWidget* parent, const std::string& source, const QString& destination,
                                 const char* lost) {
  const same_device::Verdict onSource = same_device::Check(source, destination.toStdString());
  if (!onSource.onSource) return true;
  return ShowMessage(parent, QMessageBox::Warning, "Confirm",
                     QString::fromStdString("The folder is on the source: " + onSource.reason +
                                            ".\n\nSaving there overwrites what is still to be " + lost +
                                            ".\nDo you want to save there anyway?"),
                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace app
