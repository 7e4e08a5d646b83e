// How often the window loads its page again after the web process ended.
#include <gtest/gtest.h>

#include "shell/restart_budget.h"

TEST(RestartBudget, AllowsThreeRestartsAMinuteThenStops) {
  constexpr std::int64_t s = 1'000'000;
  kq::shell::RestartBudget budget;
  struct Step {
    std::int64_t at;
    bool allowed;
  };
  const Step steps[] = {
      {0, true},        {10 * s, true},  {20 * s, true},
      {30 * s, false},  // the fourth within a minute
      {59 * s, false},  {60 * s, true},  // the first has left the minute
      {61 * s, false},  {200 * s, true}, {201 * s, true}, {202 * s, true}, {203 * s, false},
  };
  for (const Step& step : steps) EXPECT_EQ(budget.take(step.at), step.allowed) << step.at / s << " s";
}
