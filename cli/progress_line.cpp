/*
 * Shows how far a long operation has got, as one rewritten terminal line or as JSON records on
 * stderr. Phase names the work and resets the estimate, Update stores the position, feeds the
 * estimate and limits how often output is made, and Draw formats a single state. The mode is read
 * once, when a ProgressLine is constructed, so the command's options must be parsed before that.
 */
#include "cli/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <CLI/CLI.hpp>

#include "cli/json_records.h"

namespace cli {
namespace {

constexpr auto kTerminalEvery = std::chrono::milliseconds(250);
constexpr auto kJsonEvery = std::chrono::milliseconds(500);

}  // namespace

void AddProgressOption(CLI::App* command) {
  command
      ->add_option_function<std::string>(
          "--progress",
          [](const std::string& word) {
            progressMode = word == "json" ? ProgressMode::Json : word == "none" ? ProgressMode::None : ProgressMode::Auto;
          },
          "Progress on stderr: auto (one updating line on a terminal, nothing otherwise), json (JSON lines), none")
      ->check(CLI::IsMember({"auto", "json", "none"}));
}

std::string DurationText(double seconds) {
  // Rounding comes before the unit is chosen, so 59.6 becomes 60 and prints as 1m00s, not as 60s.
  const auto total = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lldh%02lldm", total / 3600, total / 60 % 60);
  else if (total >= 60)
    std::snprintf(text, sizeof text, "%lldm%02llds", total / 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%llds", total);
  return text;
}

ProgressLine::ProgressLine()
    : terminal_(progressMode == ProgressMode::Auto && isatty(STDERR_FILENO) == 1),
      json_(progressMode == ProgressMode::Json) {}

ProgressLine::~ProgressLine() {
  // Update may have skipped the latest position as too soon after the last record, so the JSON
  // stream gets a closing record with it. While the total is unknown there is none.
  if (json_ && !phase_.empty() && seenTotal_ != 0) Draw(seenDone_, seenTotal_, true);
  Clear();
}

void ProgressLine::Phase(const std::string& phase, bool bytes) {
  if (phase == phase_) return;
  if (json_ && !phase_.empty() && seenTotal_ != 0) Draw(seenDone_, seenTotal_, true);
  Clear();
  phase_ = phase;
  bytes_ = bytes;
  estimate_.Reset();
  // A zero time point makes the first JSON update of the new phase due at once, instead of waiting
  // out the interval of the old one.
  lastDraw_ = {};
  seenDone_ = seenTotal_ = 0;
}

void ProgressLine::Clear() {
  if (!terminal_ || !shown_) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
  shown_ = false;
  width_ = 0;
}

void ProgressLine::Update(uint64_t done, uint64_t total) {
  if (!Active()) return;
  seenDone_ = done;
  seenTotal_ = total;
  const Clock::time_point now = Clock::now();
  estimate_.Sample(Seconds(), done, total);
  // After Clear, shown_ is false, so the terminal line comes back without waiting.
  if (shown_ || json_) {
    if (now - lastDraw_ < (json_ ? kJsonEvery : kTerminalEvery)) return;
  }
  lastDraw_ = now;
  Draw(done, total, false);
}

double ProgressLine::Seconds() const {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void ProgressLine::Draw(uint64_t done, uint64_t total, bool final) {
  const bool known = total != 0;
  const double percent = known ? 100.0 * static_cast<double>(std::min(done, total)) / static_cast<double>(total) : 0;
  // Seconds left, or negative when not worth saying.
  const double rate = estimate_.Rate();
  double left = final ? 0 : estimate_.SecondsLeft();
  if (json_) {
    PrintProgressRecord(progressContext, phase_, done, total, bytes_, known ? percent : -1, rate, left, final);
    return;
  }
  if (!terminal_) return;
  char line[160];
  int length = known ? std::snprintf(line, sizeof line, "%s: %5.1f%%", phase_.c_str(), percent)
                     : std::snprintf(line, sizeof line, "%s: %llu", phase_.c_str(), static_cast<unsigned long long>(done));
  if (length < 0) return;
  // snprintf returns the length it wanted, not what fitted. Clamping to 159 keeps the next offset
  // inside the 160-byte buffer.
  auto append = [&](const char* format, auto... values) {
    if (static_cast<size_t>(length) >= sizeof line) return;
    const int more = std::snprintf(line + length, sizeof line - length, format, values...);
    if (more > 0) length = std::min<int>(sizeof line - 1, length + more);
  };
  if (rate > 0) {
    if (bytes_)
      append(", %.1f MiB/s", rate / 1048576.0);
    else
      append(", %.0f/s", rate);
  }
  if (left >= 0) append(", %s left", DurationText(left).c_str());
  const size_t width = static_cast<size_t>(length);
  // Spaces cover what is left of a longer earlier line: after 40 characters, a line of 32 gets 8.
  std::fprintf(stderr, "\r%s%*s", line, width_ > width ? static_cast<int>(width_ - width) : 0, "");
  std::fflush(stderr);
  width_ = std::max(width_, width);
  shown_ = true;
}

}  // namespace cli
