// Every message box of the program goes through here, so tests and the
// screenshot run can answer them without a modal loop.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

#include "preview/program.h"

namespace app {

struct MessageRequest {
  QMessageBox::Icon icon;
  QString caption;
  QString text;
  QMessageBox::StandardButtons buttons;
};

// When set, called instead of showing a box; returns the button pressed.
using MessageHook = std::function<QMessageBox::StandardButton(const MessageRequest&)>;
void SetMessageHook(MessageHook hook);

QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// ShowMessage in the form the shared preview and saving widgets ask with.
preview::Ask AppAsk();

}  // namespace app
