// The remaining-time estimate on sequences of progress samples: steady,
// speeding up, stalled, a bad disk crawling, counters that restart.
#include <gtest/gtest.h>

#include <vector>

#include "engine/remaining_time.h"

namespace {

struct Sample {
  double seconds;
  uint64_t done;
};

struct Case {
  const char* name;
  uint64_t total;
  std::vector<Sample> samples;
  double expected;  // seconds left after the last sample; < 0: unknown
  double tolerance;
};

// A sample every half second at `rate` units a second from `from` seconds.
std::vector<Sample> Steady(double from, double to, uint64_t startDone, double rate) {
  std::vector<Sample> samples;
  for (double t = from; t <= to + 1e-9; t += 0.5)
    samples.push_back({t, startDone + static_cast<uint64_t>((t - from) * rate)});
  return samples;
}

std::vector<Sample> Join(std::vector<Sample> a, const std::vector<Sample>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RemainingTime, FromTheMeasuredRate) {
  const Case cases[] = {
      {"steady: 100 a second, 1000 of 2000 done", 2000, Steady(0, 10, 0, 100), 10, 0.5},
      {"too early to tell", 2000, Steady(0, 2, 0, 100), -1, 0},
      {"nothing to measure against", 0, Steady(0, 10, 0, 100), -1, 0},
      {"faster after a slow start: follows the new rate",
       100000, Join(Steady(0, 5, 0, 100), Steady(5.5, 30, 550, 1000)), (100000 - 25050) / 1000.0, 8},
      {"stalled on a bad sector: no figure",
       2000, Join(Steady(0, 5, 0, 100), std::vector<Sample>{{8, 500}, {12, 500}, {16, 500}}), -1, 0},
      {"a crawl that would take years is not promised",
       uint64_t(1) << 40, Steady(0, 20, 0, 10), -1, 0},
      {"done", 1000, Join(Steady(0, 9.5, 0, 100), std::vector<Sample>{{10, 1000}}), 0, 0.01},
      {"counters restart (a new phase): measured again",
       2000, Join(Steady(0, 10, 0, 100), Steady(10.5, 12, 0, 100)), -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zr::RemainingTime estimate;
    for (const Sample& s : c.samples) estimate.Sample(s.seconds, s.done, c.total);
    if (c.expected < 0) {
      EXPECT_LT(estimate.SecondsLeft(), 0);
      EXPECT_EQ(zr::RemainingTimeText(estimate.SecondsLeft()), "");
    } else {
      EXPECT_NEAR(estimate.SecondsLeft(), c.expected, c.tolerance);
    }
  }
}

// The rate the command line's progress line prints beside the time left.
TEST(RemainingTime, Rate) {
  const struct {
    const char* name;
    std::vector<Sample> samples;
    double rate;  // to 1%
  } cases[] = {
      {"nothing measured yet", {{0, 0}, {0.25, 25}}, 0},
      {"steady 100 a second", Steady(0, 10, 0, 100), 100},
      {"no movement: no rate", Steady(0, 5, 0, 0), 0},
      // One burst moves the average a fifth of the way, not all of it.
      {"one fast stretch", Join(Steady(0, 10, 0, 100), std::vector<Sample>{{10.5, 1550}}), 100 + 0.2 * (1100 - 100)},
      {"count went back: measured afresh", Join(Steady(0, 5, 0, 100), Steady(5.5, 7.5, 0, 40)), 40},
  };
  for (const auto& c : cases) {
    zr::RemainingTime estimate;
    for (const Sample& s : c.samples) estimate.Sample(s.seconds, s.done, 100000);
    EXPECT_NEAR(estimate.Rate(), c.rate, c.rate * 0.01 + 1e-9) << c.name;
  }
}

TEST(RemainingTime, Texts) {
  const std::pair<double, const char*> cases[] = {
      {-1, ""},          {0, "about 5 s left"},        {42, "about 45 s left"},
      {59.4, "about 60 s left"}, {61, "about 1 min left"},     {12 * 60 + 20, "about 12 min left"},
      {3 * 3600 + 20 * 60 + 10, "about 3 h 20 min left"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(zr::RemainingTimeText(seconds), text) << seconds;
}

}  // namespace
