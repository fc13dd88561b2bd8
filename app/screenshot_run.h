// The scripted run behind the hidden --screenshot option: opens a disk
// image in the wizard, scans its first volume and saves pictures of the
// wizard pages and the main window. Used by scripts/screenshots.sh. With
// ZR_WALK_SAVE set it instead saves the main window after the scan as
// ZR_WALK_SHOT, marks everything and saves it into ZR_WALK_SAVE.
#pragma once

#include <QString>

class CMainFrame;

void StartScreenshotRun(CMainFrame& frame, const QString& image, const QString& folder);
