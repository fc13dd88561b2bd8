// The time a long operation has left, from the rate it has kept so far.
// Fed with (clock, done, total) whenever the window looks at the progress;
// the rate is measured over stretches of at least half a second and
// smoothed, so one fast or slow stretch does not make the figure jump. No
// figure is given before the operation has run a few seconds and moved, when
// it stands still (a disk retrying a bad sector), or when it would be more
// than a week: a figure that large only says the rate is not known.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

class RemainingTime {
 public:
  // seconds: a steady clock; done and total in any one unit (sectors, bytes).
  void Sample(double seconds, uint64_t done, uint64_t total);
  // Seconds left, or a negative number when unknown.
  double SecondsLeft() const { return secondsLeft_; }
  // The smoothed rate, units a second; 0 while none was measured.
  double Rate() const { return rate_; }
  void Reset() { *this = RemainingTime(); }

  static constexpr double kFirstEstimateAfter = 3.0;   // seconds of running
  static constexpr double kStretch = 0.5;              // shortest stretch a rate is measured over
  static constexpr double kStalledAfter = 10.0;        // seconds without progress: unknown
  static constexpr double kLongest = 7 * 24 * 3600.0;  // longer is no estimate

 private:
  bool started_ = false;
  double start_ = 0, stretchStart_ = 0, lastMove_ = 0;
  uint64_t stretchDone_ = 0, lastDone_ = 0;
  double rate_ = 0;  // smoothed, units a second
  double secondsLeft_ = -1;
};

// "about 45 s left", "about 12 min left", "about 3 h 20 min left"; empty for
// an unknown time.
std::string RemainingTimeText(double secondsLeft);

}  // namespace zr
