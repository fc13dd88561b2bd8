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

// Sizes and moves a top-level window, before it is shown, so that it lies
// inside the available area of the screen `near` is on (the primary screen
// without it), centred over `near` where there is room.
void PlaceInsideScreen(QWidget* window, const QWidget* near = nullptr);

}  // namespace preview
