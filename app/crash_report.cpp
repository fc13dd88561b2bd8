#include "app/crash_report.h"

#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_texts.h"
#include "app/message_box.h"

namespace app {

namespace {

// Everything the handler needs is prepared up front: it may only call
// async-signal-safe functions.
char gComputer[256] = "localhost";
char gProgram[4096] = "";
bool gAsk = true;
long gUtcOffset = 0;  // seconds east of UTC, taken when the handler is installed

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};

// Appends text or an unsigned number to a fixed buffer without the C library.
struct Line {
  char text[1024];
  size_t length = 0;
  void Add(const char* s) {
    while (*s && length + 1 < sizeof text) text[length++] = *s++;
    text[length] = '\0';
  }
  void Number(unsigned long value, size_t width = 0) {
    char digits[24];
    size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    while (count < width && count < sizeof digits) digits[count++] = '0';
    while (count) {
      const char one[2] = {digits[--count], '\0'};
      Add(one);
    }
  }
};

// The report name from the local time, computed by hand: localtime is not
// safe inside a handler.
void ReportName(Line& name) {
  const long long local = static_cast<long long>(time(nullptr)) + gUtcOffset;
  long long days = local / 86400;
  long long seconds = local % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from days since 1970 (proleptic Gregorian).
  long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long dayOfEra = z - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const long long year = yearOfEra + era * 400 + (month <= 2);
  name.Add(gComputer);
  name.Add("# ");
  name.Add(kWeekdays[weekday]);
  name.Add(", ");
  name.Number(static_cast<unsigned long>(day), 2);
  name.Add("-");
  name.Add(kMonths[month - 1]);
  name.Add("-");
  name.Number(static_cast<unsigned long>(year));
  name.Add("-");
  name.Number(static_cast<unsigned long>(seconds / 3600));
  name.Add("-");
  name.Number(static_cast<unsigned long>(seconds / 60 % 60));
  name.Add("-");
  name.Number(static_cast<unsigned long>(seconds % 60));
}

void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void OnFatalSignal(int signalNumber) {
  Line name;
  ReportName(name);
  const int fd = open(name.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Line message;
    message.Add("System Error ");
    message.Number(static_cast<unsigned long>(errno));
    message.Add(": ");
    message.Add(name.text);
    message.Add("\n");
    WriteAll(2, message.text, message.length);
  } else {
    Line head;
    head.Add("Zezovezari Data Recovery crash report\nSignal ");
    head.Number(static_cast<unsigned long>(signalNumber));
    head.Add("\nBacktrace:\n");
    WriteAll(fd, head.text, head.length);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
    if (gAsk && gProgram[0]) {
      const pid_t child = fork();
      if (child == 0) {
        char option[] = "--crash-question";
        char* arguments[] = {gProgram, option, name.text, nullptr};
        execv(gProgram, arguments);
        _exit(127);
      }
      if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }
  // Die of the same signal, so the exit status tells what happened.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

void InstallCrashHandler(const std::string& programPath, bool ask) {
  gethostname(gComputer, sizeof gComputer - 1);
  std::snprintf(gProgram, sizeof gProgram, "%s", programPath.c_str());
  gAsk = ask;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  gUtcOffset = local.tm_gmtoff;
  // backtrace loads its unwinder on first use; do that here, not in the handler.
  void* warmUp[2];
  backtrace(warmUp, 2);
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signalNumber, &action, nullptr);
}

int RunCrashQuestion(const std::string& reportPath) {
  const auto answer = ShowMessage(nullptr, QMessageBox::Critical, "Error encountered",
                                  "Application has encountered an error. Do you want to send error report.",
                                  QMessageBox::Yes | QMessageBox::No);
  // The error-report upload is not part of this program: Yes keeps the report
  // for the user to send; No removes it.
  if (answer != QMessageBox::Yes) std::remove(reportPath.c_str());
  return 0;
}

}  // namespace app
