// The texts the desktop program shows or writes, built without any window so
// they can be checked on their own.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/process_log.h"

namespace app {

// Scan or marked totals for the status bar: "%7.3f KB in %u Files in %u
// Folders" below 1 MiB, MB below 1 GiB, else GB; prefixed "Total " or
// "Marked ".
std::string TotalsText(uint64_t bytes, uint32_t files, uint32_t folders, bool marked);
// The text status pane 1 shows before anything was scanned.
inline constexpr const char* kEmptyTotals = "Total 0 KB in 0 Files in 0 Folders";

// Progress bar text. With both counters 0 the bar runs as a marquee and shows
// "<caption>:"; otherwise "<caption> :<percent>%". percentOut receives the
// floor of done x 100 / total, or -1 for the marquee.
std::string ProgressText(const std::string& caption, uint64_t total, uint64_t done, int* percentOut);

// Log time: ctime's fields reordered so the year stands between the day of
// month and the time: "Tue Dec 15 2026 05:41:35".
std::string LogTimeText(std::time_t when);

// The saved process log, exactly as written to the file.
std::string ProcessLogFileText(const std::vector<ProcessLogEntry>& lines);
inline constexpr const char* kProcessLogFileName =
    "Zezovezari Zoze Vovodaru Zevor ver 2.0.1 Process Log.txt";

// Drive size for the drive list: "%.2f MB" below 1 GiB, else "%.2f GB".
std::string DriveSizeText(uint64_t bytes);
// Volume size on the volume page: "%7.3f KB" / "%7.3f MB" / "%7.3f GB".
std::string VolumeSizeText(uint64_t bytes);

// Crash report file name "%s# %s, %02d-%s-%u-%u-%u-%u": computer name,
// weekday, day, month (September is "Sept"), year, hour, minute, second.
std::string CrashReportFileName(const std::string& computer, const std::tm& local);

// Contents-list cells.
std::string DateCellText(int64_t seconds);  // "%02d-%02d-%d" (UTC day) or "" for 0
std::string IdCellText(uint64_t id);         // "" for all ones

// What ended, for the one line the status bar and the log give at the end of
// a long operation (result codes of the end message: 0 save aborted, 1 save
// completed, 2 search finished, 3 a scan's end, 4 Turbo/deep Scan aborted,
// 5 Turbo/deep Scan completed).
struct WorkEnd {
  int code = 0;
  bool finished = true;    // code 3: the scan went to its end
  bool rawScan = false;    // code 3: the scan was a raw scan
  bool wholeDisk = false;  // ... of the whole disk
  bool deep = false;       // codes 4, 5: the deep scan, not the Turbo Scan
  uint64_t files = 0, folders = 0;  // what the tree holds (codes 3, 5)
  std::string saveCounts;  // codes 0, 1: "3 saved, 1 failed"
  std::string destination; // codes 0, 1
  std::string searchText;  // code 2: what the search found ("Search Item not found.")
};
// "Basic Scan completed: 12 files in 3 folders. If the files you look for
// are not listed, try Tools > Turbo Scan." and the like: one line, without
// the line breaks of the message boxes.
std::string EndOfWorkLine(const WorkEnd& end);
// The message box text of the same end, as the boxes say it (the raw scan
// has its own; the others are the designed texts).
std::string EndOfWorkBoxText(const WorkEnd& end);

}  // namespace app
