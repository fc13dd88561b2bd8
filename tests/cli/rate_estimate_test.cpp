// The progress display's rate and time left, on a clock the test drives.
#include <gtest/gtest.h>

#include <vector>

#include "cli/rate_estimate.h"

namespace {

using cli::RateEstimate;

struct Step {
  double at;       // seconds since the start
  uint64_t done;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  uint64_t total;
  double rate;  // expected, to 1%
  double left;  // expected seconds left at the last step, to 1%; -1: none given
};

TEST(RateEstimate, RateAndTimeLeft) {
  const Case cases[] = {
      {"steady 100 a second", {{1, 100}, {2, 200}, {3, 300}}, 1000, 100, 7},
      {"too early to say", {{1, 100}, {1.5, 150}}, 1000, 100, -1},
      {"nothing measured yet", {{0.5, 50}}, 1000, 0, -1},
      {"no movement: no rate", {{1, 0}, {2, 0}, {3, 0}}, 1000, 0, -1},
      // A burst moves the average a third of the way, not all of it.
      {"one fast stretch", {{1, 100}, {2, 200}, {3, 1200}}, 100000, 370, (100000 - 1200) / 370.0},
      // A crawl over a large volume would say years: nothing is said.
      {"beyond a week", {{1, 1}, {2, 2}, {3, 3}}, 100000000, 1, -1},
      {"a total of nothing", {{1, 100}, {2, 200}, {3, 300}}, 0, 100, -1},
      {"past the total", {{1, 100}, {2, 200}, {3, 1300}}, 1000, 400, -1},
      // The count starting again (a second pass) is measured afresh.
      {"count went back", {{1, 500}, {2, 1000}, {3, 0}, {4, 100}}, 1000, 0.7 * 500 + 0.3 * 100, 900 / 380.0},
  };
  for (const Case& c : cases) {
    RateEstimate estimate;
    estimate.Start(0);
    for (const Step& step : c.steps) estimate.Sample(step.at, step.done);
    EXPECT_NEAR(estimate.Rate(), c.rate, c.rate * 0.01 + 1e-9) << c.name;
    const Step& last = c.steps.back();
    const double left = estimate.SecondsLeft(last.at, last.done, c.total);
    if (c.left < 0)
      EXPECT_EQ(left, -1) << c.name;
    else
      EXPECT_NEAR(left, c.left, c.left * 0.01) << c.name;
  }
}

}  // namespace
