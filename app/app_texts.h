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

}  // namespace app
