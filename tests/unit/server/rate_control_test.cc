#include "server/rate_control.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova {
namespace {

// Each case is a run of ticks (worst backlog in seconds, or none) with the
// caps they set, -1 for no change; the encoder runs at 4 Mbit/s throughout.
TEST(RateControl, BitrateFollowsTheWorstBacklog) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> worst;
    std::vector<long long> caps;
  };
  const std::optional<double> none;
  const Case cases[] = {
      {"nothing to judge before an acknowledgement", {none, none}, {-1, -1}},
      {"lagging: down by 30 %, then once per 4 ticks",
       {0.3, 0.3, 0.3, 0.3, 0.3},
       {2'800'000, -1, -1, -1, 2'800'000}},
      {"calm: up by 10 % after 8 ticks, then every 4",
       {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
       {-1, -1, -1, -1, -1, -1, -1, 4'400'000, -1, -1, -1, 4'400'000}},
      {"in between resets the calm count",
       {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.1, 0.0},
       {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"exactly the limits are neither", {0.25, 0.08}, {-1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitrateRule rule;
    std::vector<long long> caps;
    for (auto worst : c.worst) {
      auto step = rule.tick(worst, 4'000'000);
      caps.push_back(step ? step->cap : -1);
      if (step) {
        EXPECT_EQ(step->down, *worst > BitrateRule::kLagging);
      }
    }
    EXPECT_EQ(caps, c.caps);
  }
  // A slow encoder still steps from the floor.
  BitrateRule rule;
  EXPECT_EQ(rule.tick(1.0, 100'000)->cap, 350'000);
}

// Each case: reports (queue, decode ms) from a starting rate; the rates they
// switch to, 0 for none.
TEST(RateControl, FrameRateFollowsDecodeReports) {
  struct Report {
    long long queue;
    long long decode;
  };
  struct Case {
    const char* name;
    int start;
    std::vector<Report> reports;
    std::vector<int> rates;
  };
  const std::vector<Report> fifteenCalm(15, Report{1, 24});
  auto calm = [&](int start, std::vector<int> rates) {
    return Case{"fifteen calm reports step up", start, fifteenCalm, std::move(rates)};
  };
  Case cases[] = {
      {"two slow reports step down", 60, {{6, 0}, {0, 61}}, {0, 30}},
      {"slow from 30 goes to 20", 30, {{7, 80}, {7, 80}}, {0, 20}},
      {"not below 20", 20, {{7, 80}, {7, 80}}, {0, 0}},
      {"a report in between breaks the slow run", 60, {{6, 0}, {2, 30}, {6, 0}}, {0, 0, 0}},
      calm(20, std::vector<int>(14, 0)),
      calm(30, std::vector<int>(14, 0)),
      calm(60, std::vector<int>(15, 0)),
  };
  cases[4].rates.push_back(30);
  cases[5].rates.push_back(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.start));
    FrameRateRule rule;
    std::vector<int> rates;
    for (const auto& r : c.reports) {
      auto change = rule.report(r.queue, r.decode, c.start);
      rates.push_back(change ? change->fps : 0);
    }
    EXPECT_EQ(rates, c.rates);
  }
}

}  // namespace
}  // namespace kestrova
