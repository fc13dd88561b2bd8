// Progress of a long operation on stderr, in one of three forms (--progress):
//   auto   one line rewritten in place ("\r") with the percentage, the rate
//          and the time left, only when stderr is a terminal; the line is
//          cleared at the end. Nothing at all when stderr is no terminal.
//   json   JSON lines {"schema": 1, "type": "progress", ...} on stderr, at
//          most two a second, whatever stderr is.
//   none   nothing.
// The time left comes from a smoothed measured rate (engine/remaining_time.h, the desktop programs' too);
// it is left out while the rate is unknown (the first seconds, no movement)
// and when it would be beyond a week.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/json_records.h"
#include "engine/remaining_time.h"

namespace CLI {
class App;
}

namespace cli {

enum class ProgressMode { Auto, Json, None };
// The form chosen with --progress (one run, one form).
inline ProgressMode progressMode = ProgressMode::Auto;
// The source and volume the JSON progress records name; set by the command
// (ScanVolume for the commands that scan a volume).
inline RecordContext progressContext;
// Adds `--progress auto|json|none` to a command.
void AddProgressOption(CLI::App* command);

class ProgressLine {
 public:
  // `bytes`: done and total count bytes (the rate is shown in MiB/s);
  // otherwise items of the operation's own unit (per second).
  ProgressLine();
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Starts a phase ("scan", "save", "search"); the rate starts again.
  void Phase(const std::string& phase, bool bytes);
  // The position now. Cheap when called often: output is limited to a few
  // updates a second. With total 0 only the count is shown.
  void Update(uint64_t done, uint64_t total);
  // Clears the terminal line (before other text goes to stderr, and at the
  // end); the next Update draws it again.
  void Clear();
  // True when a terminal line or JSON lines are written at all.
  bool Active() const { return terminal_ || json_; }

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(uint64_t done, uint64_t total, bool final);

  bool terminal_;
  bool json_;
  bool bytes_ = false;
  bool shown_ = false;
  size_t width_ = 0;  // of the line on screen, to blank it
  std::string phase_;
  double Seconds() const;  // on the steady clock
  Clock::time_point lastDraw_{};
  zr::RemainingTime estimate_;
  uint64_t seenDone_ = 0, seenTotal_ = 0;
};

// "1h02m", "4m10s", "12s" for a number of seconds.
std::string DurationText(double seconds);

}  // namespace cli
