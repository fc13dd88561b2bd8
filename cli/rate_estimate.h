// The rate and the time left of a progress display, from samples the
// caller takes from its own clock (so the arithmetic is tested without one).
// The rate is an exponential average of what each stretch of at least one
// second measured, so one slow or fast stretch moves it only a little; the
// time left is not given while the rate is unknown (the first seconds, no
// movement) nor when it would be beyond a week.
#pragma once

#include <cstdint>

namespace cli {

class RateEstimate {
 public:
  static constexpr double kStretchSeconds = 1.0;
  static constexpr double kFirstEstimateSeconds = 2.0;
  static constexpr double kLongestEstimateSeconds = 7 * 24 * 3600.0;
  static constexpr double kWeightOfNew = 0.3;

  void Start(double now) {
    start_ = last_ = now;
    lastDone_ = 0;
    rate_ = 0;
  }
  void Sample(double now, uint64_t done) {
    if (done < lastDone_) {  // the count went back (a new pass): measure again
      lastDone_ = done;
      last_ = now;
      return;
    }
    const double stretch = now - last_;
    if (stretch < kStretchSeconds) return;
    const double measured = static_cast<double>(done - lastDone_) / stretch;
    rate_ = rate_ == 0 ? measured : (1 - kWeightOfNew) * rate_ + kWeightOfNew * measured;
    lastDone_ = done;
    last_ = now;
  }
  // Units a second; 0 while unknown.
  double Rate() const { return rate_; }
  // Seconds left, or -1 when not worth saying.
  double SecondsLeft(double now, uint64_t done, uint64_t total) const {
    if (total == 0 || done > total || rate_ <= 0 || now - start_ < kFirstEstimateSeconds) return -1;
    const double left = static_cast<double>(total - done) / rate_;
    return left <= kLongestEstimateSeconds ? left : -1;
  }

 private:
  double start_ = 0, last_ = 0;
  uint64_t lastDone_ = 0;
  double rate_ = 0;
};

}  // namespace cli
