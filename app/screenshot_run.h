// The scripted run behind the hidden --screenshot option: opens a disk
// image in the wizard, scans its first volume and saves pictures of the
// wizard pages and the main window. Used by scripts/screenshots.sh.
#pragma once

#include <QString>

class CMainFrame;

void StartScreenshotRun(CMainFrame& frame, const QString& image, const QString& folder);
