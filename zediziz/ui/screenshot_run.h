// The scripted run behind the hidden --screenshot option: adds a disk image
// on the disk page, scans it for the catalogue's default types, saves the
// found data, and takes a picture of every page on the way. Used by
// scripts/screenshots.sh.
#pragma once

#include <QString>

namespace zd {
class CZedizizWindow;
void StartScreenshotRun(CZedizizWindow& window, const QString& image, const QString& folder);
}  // namespace zd
