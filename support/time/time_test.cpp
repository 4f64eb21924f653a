/*
 * Checks the formatters against fixed strings, then feeds formatted times back through the parser
 * and expects the same instant. Malformed inputs must fail with the common message prefix and
 * without echoing the input. At builds the time points from seconds and nanoseconds since the
 * epoch.
 */
#include "support/time/time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvix::timefmt {
namespace {

using namespace std::chrono;

// 2026-12-19T03:20:10Z
constexpr long long kBase = 1797650410;

// The sum is cut to the clock's own tick, so an expected value loses the same digits as a parsed
// one on a coarser clock.
TimePoint At(long long secs, long long ns = 0) {
  return TimePoint(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(ns)));
}

TEST(Rfc3339, FormatNano) {
  // The Windows clock counts 100 ns units, so the finest cases use multiples of 100 ns.
  struct Case {
    TimePoint t;
    std::string want;
  };
  const std::vector<Case> cases = {
      {At(0), "1970-01-01T00:00:00Z"},
      {At(kBase), "2026-12-19T03:20:10Z"},
      {At(kBase, 500000000), "2026-12-19T03:20:10.5Z"},
      {At(kBase, 120000000), "2026-12-19T03:20:10.12Z"},
      {At(kBase, 1000), "2026-12-19T03:20:10.000001Z"},
      {At(kBase, 123456700), "2026-12-19T03:20:10.1234567Z"},
      {At(951782400), "2000-02-29T00:00:00Z"},  // leap day
      {At(-1, 900000000), "1969-12-31T23:59:59.9Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRfc3339Nano(c.t), c.want);
  // The fraction is dropped, not rounded: 0.999 s still prints second 10.
  EXPECT_EQ(FormatRfc3339(At(kBase, 999000000)), "2026-12-19T03:20:10Z");
  EXPECT_EQ(FormatRfc3339Nano(At(kBase, 250000000), hours(8)), "2026-12-19T11:20:10.25+08:00");
  // A negative offset that is not a whole hour checks that the sign is written once, before both
  // the hours and the minutes.
  EXPECT_EQ(FormatRfc3339(At(kBase), -minutes(90)), "2026-12-19T01:50:10-01:30");
}

TEST(Rfc3339, ParseRoundTripAndRefusals) {
  for (TimePoint t : {At(0), At(kBase, 123456700), At(-1, 900000000), At(951782400)}) {
    Result<TimePoint> back = ParseRfc3339(FormatRfc3339Nano(t));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value(), t);
  }
  EXPECT_EQ(ParseRfc3339("2026-12-19T11:20:10+08:00").value(), At(kBase));
  // Digits beyond the clock's precision are truncated.
  EXPECT_EQ(ParseRfc3339("2026-12-19T03:20:10.1234567899999Z").value(), At(kBase, 123456789));

  for (const char* bad : {"", "2026-12-19", "2026-12-19T03:20:10", "2026-13-01T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2026-12-19T24:00:00Z", "2026-12-19T03:60:00Z",
                          "2026-12-19T03:20:60Z", "2026-12-19T03:20:10.Z", "2026-12-19 03:20:10Z",
                          "2026-12-19T03:20:10Zx", "2026-12-19T03:20:10+8:00"}) {
    Result<TimePoint> r = ParseRfc3339(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().message().rfind("parsing time: ", 0), 0u);
    // Searching for an empty string succeeds at position 0, so an empty input has to skip this
    // check.
    if (*bad) {
      EXPECT_EQ(r.error().message().find(bad), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvix::timefmt
