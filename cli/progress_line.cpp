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
// The rate is measured over at least this long before a time left is given.
constexpr double kFirstEstimateSeconds = 2.0;
constexpr double kLongestEstimateSeconds = 7 * 24 * 3600.0;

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
  if (json_ && !phase_.empty() && seenTotal_ != 0) Draw(seenDone_, seenTotal_, true);
  Clear();
}

void ProgressLine::Phase(const std::string& phase, bool bytes) {
  if (phase == phase_) return;
  if (json_ && !phase_.empty() && seenTotal_ != 0) Draw(seenDone_, seenTotal_, true);
  Clear();
  phase_ = phase;
  bytes_ = bytes;
  start_ = lastSample_ = Clock::now();
  lastDraw_ = {};
  lastDone_ = 0;
  rate_ = 0;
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
  // The rate: an exponential average of what was measured over each
  // stretch of at least a second, so one slow or fast stretch moves it only
  // a little.
  const double stretch = std::chrono::duration<double>(now - lastSample_).count();
  if (done < lastDone_) {
    lastDone_ = done;  // the count went back (a new pass): measure again
    lastSample_ = now;
  } else if (stretch >= 1.0) {
    const double measured = static_cast<double>(done - lastDone_) / stretch;
    rate_ = rate_ == 0 ? measured : 0.7 * rate_ + 0.3 * measured;
    lastDone_ = done;
    lastSample_ = now;
  }
  if (shown_ || json_) {
    if (now - lastDraw_ < (json_ ? kJsonEvery : kTerminalEvery)) return;
  }
  lastDraw_ = now;
  Draw(done, total, false);
}

void ProgressLine::Draw(uint64_t done, uint64_t total, bool final) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  const bool known = total != 0;
  const double percent = known ? 100.0 * static_cast<double>(std::min(done, total)) / static_cast<double>(total) : 0;
  // Seconds left, or negative when not worth saying.
  double left = -1;
  if (known && rate_ > 0 && elapsed >= kFirstEstimateSeconds && done <= total) {
    left = static_cast<double>(total - done) / rate_;
    if (!(left <= kLongestEstimateSeconds)) left = -1;
  }
  if (final) left = 0;
  if (json_) {
    JsonRecord record("progress", progressContext);
    record.Text("phase", phase_).Unsigned("done", done).Unsigned("total", total).Text("unit", bytes_ ? "bytes" : "items");
    if (known) record.Real("percent", percent); else record.Null("percent");
    if (rate_ > 0) record.Real("rate", rate_); else record.Null("rate");
    if (left >= 0) record.Real("eta_seconds", left, 0); else record.Null("eta_seconds");
    record.Bool("ended", final);
    record.Print(stderr);
    std::fflush(stderr);
    return;
  }
  if (!terminal_) return;
  char line[160];
  int length = known ? std::snprintf(line, sizeof line, "%s: %5.1f%%", phase_.c_str(), percent)
                     : std::snprintf(line, sizeof line, "%s: %llu", phase_.c_str(), static_cast<unsigned long long>(done));
  if (length < 0) return;
  auto append = [&](const char* format, auto... values) {
    if (static_cast<size_t>(length) >= sizeof line) return;
    const int more = std::snprintf(line + length, sizeof line - length, format, values...);
    if (more > 0) length = std::min<int>(sizeof line - 1, length + more);
  };
  if (rate_ > 0) {
    if (bytes_)
      append(", %.1f MiB/s", rate_ / 1048576.0);
    else
      append(", %.0f/s", rate_);
  }
  if (left >= 0) append(", %s left", DurationText(left).c_str());
  const size_t width = static_cast<size_t>(length);
  std::fprintf(stderr, "\r%s%*s", line, width_ > width ? static_cast<int>(width_ - width) : 0, "");
  std::fflush(stderr);
  width_ = std::max(width_, width);
  shown_ = true;
}

}  // namespace cli
