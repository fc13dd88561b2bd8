// Zediziz's build of the preview and saving dialogs. The shared widgets of
// preview/ are reached only through these calls, so the pages do not care
// which implementation stands behind them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "zediziz/engine/save_tree.h"

namespace zd {

// The saving-options sheet "Saving Options" with its page "Save data to
// local drive". Fills options (destination, "&Compress Data", exclusion) and
// returns true when the page was confirmed (the same-location warning
// answered Yes).
bool RunSavingSheet(QWidget* parent, zz::SaveOptions& options);

// Hook for tests and the screenshot run: called with the sheet once it is
// built, instead of running it modally; returns whether it was confirmed.
using SheetHook = std::function<bool(QWidget* sheet, zz::SaveOptions& options)>;
void SetSavingSheetHook(SheetHook hook);

// The rename dialog (Zediziz build): a new name for a file whose name is too
// long; the old name when the dialog is closed without OK.
QString AskNewName(QWidget* parent, const QString& currentName);
// typed + "." + at most three characters of the current name's extension.
QString RenamedName(const QString& typed, const QString& currentName);

// True when the name's extension (the text after its first dot) is a
// picture format the image reader can load.
bool IsPicture(const QString& fileName);

// Preview windows; each calls onClosed when it is closed. They delete
// themselves on close.
QWidget* OpenHexPreview(const QString& title, QByteArray data, std::function<void()> onClosed);
QWidget* OpenImagePreview(const QString& title, const QString& path, std::function<void()> onClosed);

// One line of Zediziz's character dump: "Line %08u:    " then each of the
// 32 bytes of line i as a character and a space.
QString HexLine(const QByteArray& data, uint64_t line);

}  // namespace zd
