/*
 * Answers a request for a message box from the installed hook if there is one, and otherwise shows
 * a modal QMessageBox.
 */
#include "app/message_box.h"

namespace app {

namespace {
// Built on first use, so a hook can be set whatever the order of static initialisation.
MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}
}  // namespace

// An empty function brings the real boxes back.
void SetMessageHook(MessageHook hook) { Hook() = std::move(hook); }

QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                        const QString& text, QMessageBox::StandardButtons buttons) {
  if (Hook()) return Hook()(MessageRequest{icon, caption, text, buttons});
  QMessageBox box(icon, caption, text, buttons, parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

preview::Ask AppAsk() {
  return [](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons) { return ShowMessage(parent, icon, caption, text, buttons); };
}

}  // namespace app
