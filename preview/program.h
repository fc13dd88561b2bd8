// The widgets in preview/ serve both desktop programs, which carry slightly
// different builds of them; each widget is told which one it belongs to.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace preview {

enum class Program { Zarorura, Zediziz };

// How a widget asks the user something. The programs route it through their
// own message box helper; tests answer without a modal loop.
using Ask = std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon,
                                                       const QString& caption, const QString& text,
                                                       QMessageBox::StandardButtons buttons)>;

// A plain QMessageBox.
QMessageBox::StandardButton AskWithMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                              const QString& text, QMessageBox::StandardButtons buttons);

}  // namespace preview
