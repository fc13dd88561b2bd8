/*
 * Turns byte counts, progress counters, times and the outcome of a finished operation into the
 * strings the program shows or writes. No function keeps state between calls, so they can be used
 * in any order. Times differ in their zone: LogTimeText converts to local time, DateCellText to
 * UTC, and CrashReportFileName takes fields already broken down. EndOfWorkLine and
 * EndOfWorkBoxText switch on the same WorkEnd code and share RawScanLine, so a raw scan reads the
 * same in both.
 */
#include "app/app_texts.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace app {

namespace {
constexpr uint64_t kMiB = 0x100000;
constexpr uint64_t kGiB = 0x40000000;
// Indexed by tm_wday, where 0 is Sunday.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, where 0 is January. Index 8 is the four-letter "Sept" that the crash report
// name uses; LogTimeText swaps in "Sep".
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};

// The format has to take value first, as a double. A format without a %s after it leaves tail
// unread, which printf allows.
std::string Printf(const char* format, double value, const char* tail = "") {
  char text[64];
  std::snprintf(text, sizeof text, format, value, tail);
  return text;
}
}  // namespace

// The limits are exclusive: 1536 bytes give 1536 / 1024 = "  1.500 KB", padded to seven
// characters, while exactly 1048576 bytes already read "  1.000 MB".
std::string TotalsText(uint64_t bytes, uint32_t files, uint32_t folders, bool marked) {
  double value = 0;
  const char* unit = "KB";
  if (bytes < kMiB) {
    value = static_cast<double>(bytes) / 1024.0;
  } else if (bytes < kGiB) {
    value = static_cast<double>(bytes) / (1024.0 * 1024.0);
    unit = "MB";
  } else {
    value = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    unit = "GB";
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s%7.3f %s in %u Files in %u Folders", marked ? "Marked " : "Total ",
                value, unit, files, folders);
  return text;
}

// With 2 of 3 done the ratio is 66.67 and the text ends in "66%", since the cast drops the
// fraction. percentOut may be null when the caller needs only the text.
std::string ProgressText(const std::string& caption, uint64_t total, uint64_t done, int* percentOut) {
  if (total == 0 && done == 0) {
    if (percentOut) *percentOut = -1;
    return caption + ":";
  }
  // Extended precision so counters beyond 2^53 still give the right floor;
  // a total of 0 with work done counts as complete rather than dividing by 0.
  int percent = 100;
  if (total != 0) {
    // A count of work done may run past an estimated total; the bar never
    // says more than all of it.
    long double ratio = static_cast<long double>(done) * 100.0L / static_cast<long double>(total);
    // The comparison comes before the cast because a large count over a small total gives a ratio
    // that no int can hold. 250 of 200 is 125 and is reported as 100.
    percent = ratio >= 100.0L ? 100 : static_cast<int>(ratio);
  }
  if (percentOut) *percentOut = percent;
  char text[32];
  std::snprintf(text, sizeof text, " :%d%%", percent);
  return caption + text;
}

std::string LogTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  // The clock fields are padded to two digits but the day of the month is not, so the fifth reads
  // "Dec 5".
  std::snprintf(text, sizeof text, "%s %s %d %d %02d:%02d:%02d", kWeekdays[local.tm_wday % 7],
                local.tm_mon == 8 ? "Sep" : kMonths[local.tm_mon % 12], local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string ProcessLogFileText(const std::vector<ProcessLogEntry>& lines) {
  // The line break is part of the separator, so each rule starts on a line of its own and the text
  // ends without a trailing line break. An empty list still gives the heading and one rule.
  const std::string separator = "\n" + std::string(68, '-');
  std::string out =
      "------------------------Zezovezari Data Recovery v2.0.1  Process "
      "Log------------------------\n\n";
  out += separator;
  for (const ProcessLogEntry& line : lines) {
    out += "\n" + line.processName;
    out += "\n\t\t" + line.description;
    out += "\n\t\t" + line.timeText;
    out += separator;
  }
  return out;
}

// There is no KB step here: 536870912 bytes read "512.00 MB", and a few KB round to "0.00 MB".
std::string DriveSizeText(uint64_t bytes) {
  if (bytes < kGiB) return Printf("%.2f MB", static_cast<double>(bytes) / kMiB);
  return Printf("%.2f GB", static_cast<double>(bytes) / kGiB);
}

std::string VolumeSizeText(uint64_t bytes) {
  if (bytes < kMiB) return Printf("%7.3f KB", static_cast<double>(bytes) / 1024.0);
  if (bytes < kGiB) return Printf("%7.3f MB", static_cast<double>(bytes) / kMiB);
  return Printf("%7.3f GB", static_cast<double>(bytes) / kGiB);
}

// Hour, minute and second are not padded, so 09:05:03 ends the name as "-9-5-3".
std::string CrashReportFileName(const std::string& computer, const std::tm& local) {
  char text[512];
  std::snprintf(text, sizeof text, "%s# %s, %02d-%s-%u-%u-%u-%u", computer.c_str(),
                kWeekdays[((local.tm_wday % 7) + 7) % 7], local.tm_mday,
                kMonths[((local.tm_mon % 12) + 12) % 12], static_cast<unsigned>(local.tm_year + 1900),
                static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                static_cast<unsigned>(local.tm_sec));
  return text;
}

std::string DateCellText(int64_t seconds) {
  // Zero stands for no date, so the first second of 1970 also shows as an empty cell. Negative
  // values are real dates: -1 gives "31-12-1969".
  if (seconds == 0) return {};
  // Node times are signed 64-bit seconds since 1970 (UTC), 1969 and 2040 alike.
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // gmtime_r returns null when the year does not fit its int field, which damaged node times can
  // cause; the cell then stays empty.
  if (!gmtime_r(&when, &utc)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900);
  return text;
}

std::string IdCellText(uint64_t id) {
  if (id == UINT64_MAX) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64, id);
  return text;
}

namespace {
// Only exactly 1 takes the singular: "1 file", but "0 files".
std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The stop is tested before the count, so an aborted scan without a find says "0 files found
// before the stop" and does not claim that nothing was there. wholeDisk changes only the wording
// of a completed scan that found nothing.
std::string RawScanLine(const WorkEnd& end) {
  if (!end.finished) return "Raw Scan aborted: " + Count(end.files, "file", "files") + " found before the stop.";
  if (end.files == 0)
    return end.wholeDisk ? "Raw Scan of the whole disk completed: no file of the chosen types was found anywhere on it."
                         : "Raw Scan completed: no file of the chosen types was found on the volume.";
  return "Raw Scan completed: " + Count(end.files, "file", "files") +
         " found, filed by type under Root. Tick what you want and use Save Selected.";
}
}  // namespace

std::string EndOfWorkLine(const WorkEnd& end) {
  // Both optional parts bring their own leading space, so leaving one out leaves no gap: "Saving
  // data completed (3 saved, 1 failed) into /out.", or just "Saving data completed.".
  const std::string into = end.destination.empty() ? "" : " into " + end.destination;
  const std::string counts = end.saveCounts.empty() ? "" : " (" + end.saveCounts + ")";
  switch (end.code) {
    case 0: return "Saving data aborted" + counts + into + ".";
    case 1: return "Saving data completed" + counts + into + ".";
    case 2: return end.searchText.empty() ? "Searching for file type(s) finished." : end.searchText;
    case 3:
      // The raw scan goes first because RawScanLine handles finished and aborted scans itself.
      if (end.rawScan) return RawScanLine(end);
      if (!end.finished) return "Basic Scan aborted: the tree holds what was read before the stop.";
      return "Basic Scan completed: " + Count(end.files, "file", "files") + " in " +
             Count(end.folders, "folder", "folders") +
             ". If the files you look for are not listed, try Tools > Turbo Scan.";
    case 4: return end.deep ? "Deep Scan aborted." : "Turbo Scan aborted.";
    case 5:
      return std::string(end.deep ? "Deep Scan" : "Turbo Scan") + " completed: " + Count(end.files, "file", "files") +
             " in " + Count(end.folders, "folder", "folders") + ".";
    // An unknown code gives an empty string, as it does in EndOfWorkBoxText.
    default: return {};
  }
}

// The save and search texts here are fixed: counts, destination and searchText appear only in
// EndOfWorkLine.
std::string EndOfWorkBoxText(const WorkEnd& end) {
  switch (end.code) {
    case 0: return "Saving data Aborted.";
    case 1: return "Saving data completed.";
    case 2: return "Searching for file type(s) finished.";
    case 3:
      if (end.rawScan) return RawScanLine(end);
      return "You have just completed Basic Scan of a logical drive.\n\nPlease examine the tree created, if you find none "
             "of the\nfiles listed are the one you were looking for, then use\nmore advanced disk scanning method i.e. "
             "Turbo Scan.\n\nGo to Tools->TurboScan";
    case 4: return end.deep ? "Deep Scan Aborted" : "Turbo Scan Aborted";
    case 5: return end.deep ? "Deep Scan completed successfully." : "Turbo Scan completed successfully.";
    default: return {};
  }
}

}  // namespace app
