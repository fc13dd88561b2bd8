/*
 * Turns progress samples into a smoothed rate, and the rate into an estimate and its text. Each
 * Sample call builds on the state left by the one before, so samples must come in time order.
 */
#include "engine/remaining_time.h"

#include <cmath>

namespace zr {

void RemainingTime::Sample(double seconds, uint64_t done, uint64_t total) {
  if (!started_ || done < lastDone_ || seconds < stretchStart_) {
    // A first sample, or counters that went back (a new phase): start over.
    *this = RemainingTime();
    started_ = true;
    start_ = stretchStart_ = lastMove_ = seconds;
    stretchDone_ = lastDone_ = done;
    return;
  }
  if (done > lastDone_) lastMove_ = seconds;
  lastDone_ = done;
  const double stretch = seconds - stretchStart_;
  if (stretch >= kStretch) {
    // With a smoothed rate of 100, a stretch at 200 moves it to 120.
    const double rate = static_cast<double>(done - stretchDone_) / stretch;
    // Smoothed over about the last ten stretches; the first one stands alone.
    rate_ = rate_ > 0 ? rate_ + 0.2 * (rate - rate_) : rate;
    stretchStart_ = seconds;
    stretchDone_ = done;
  }
  secondsLeft_ = -1;
  // Returning here leaves -1, unknown; done > total would wrap the unsigned subtraction below.
  if (total == 0 || done > total || seconds - start_ < kFirstEstimateAfter) return;
  if (seconds - lastMove_ >= kStalledAfter || rate_ <= 0) return;
  const double left = static_cast<double>(total - done) / rate_;
  if (std::isfinite(left) && left <= kLongest) secondsLeft_ = left;
}

std::string RemainingTimeText(double secondsLeft) {
  // Written negated so that NaN also gives an empty text.
  if (!(secondsLeft >= 0)) return {};
  const uint64_t seconds = static_cast<uint64_t>(std::llround(secondsLeft));
  // Rounds up to a multiple of 5: 41 gives 45.
  if (seconds < 60) return "about " + std::to_string(seconds < 5 ? 5 : (seconds + 4) / 5 * 5) + " s left";
  if (seconds < 3600) return "about " + std::to_string((seconds + 30) / 60) + " min left";
  // Rounded before the split, so 7199 s gives 2 h 0 min, not 1 h 60 min.
  const uint64_t minutes = (seconds + 30) / 60;
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

}  // namespace zr
