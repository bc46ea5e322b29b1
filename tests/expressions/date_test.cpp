/*
 * Tests TryParseTime on every accepted date layout, checking the printed form of each result and
 * that texts which are not valid dates are refused. A second test checks that unix_seconds gives
 * the true instant once the offset in the text is applied. The suite sets TZ to UTC once before
 * any test runs, so texts without a zone read as UTC and the expected strings hold on any machine.
 */
#include "expressions/date.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace expressions {
namespace {

// Dates without a zone are local; the expected texts below assume UTC.
class DateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Overwrites TZ (the last argument is 1), and tzset makes the C library read the new value
    // before the first parse.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(DateTest, EveryLayoutAndItsPrintedForm) {
  // An empty expected string means the text must not parse. A parsed fraction prints without
  // trailing zeros: ".500000000" becomes ".5". A numeric offset prints twice, as offset and as
  // zone name.
  constexpr std::pair<std::string_view, std::string_view> kCases[] = {
      {"Tue Mar  5 14:07:09 2024", "2024-03-05 14:07:09 +0000 UTC"},
      {"Tue Mar 15 14:07:09 2024", "2024-03-15 14:07:09 +0000 UTC"},
      {"Tue Mar  5 14:07:09 UTC 2024", "2024-03-05 14:07:09 +0000 UTC"},
      // An abbreviation the local zone does not use keeps its name at offset zero.
      {"Tue Mar  5 14:07:09 MSK 2024", "2024-03-05 14:07:09 +0000 MSK"},
      {"Tue Mar 05 14:07:09 +0300 2024", "2024-03-05 14:07:09 +0300 +0300"},
      {"2:07PM", "0000-01-01 14:07:00 +0000 UTC"},
      {"12:30AM", "0000-01-01 00:30:00 +0000 UTC"},
      {"2024-03-05T14:07:09+03:00", "2024-03-05 14:07:09 +0300 +0300"},
      {"2024-03-05T14:07:09.25Z", "2024-03-05 14:07:09.25 +0000 UTC"},
      {"2024-03-05", "2024-03-05 00:00:00 +0000 UTC"},
      {"2024-03-05 14:07", "2024-03-05 14:07:00 +0000 UTC"},
      {"2024-03-05 4:07", "2024-03-05 04:07:00 +0000 UTC"},
      {"2024-03-05 14:07:09", "2024-03-05 14:07:09 +0000 UTC"},
      {"2024-03-05 14:07:09-05:30", "2024-03-05 14:07:09 -0530 -0530"},
      {"2024-03-05T14+0300", "2024-03-05 14:00:00 +0300 +0300"},
      {"2024-03-05T14:07Z", "2024-03-05 14:07:00 +0000 UTC"},
      {"2024-03-05T14:07:09+0000", "2024-03-05 14:07:09 +0000 UTC"},
      {"2024-03-05T14:07:09.500000000+0300", "2024-03-05 14:07:09.5 +0300 +0300"},
      {"2024-02-29", "2024-02-29 00:00:00 +0000 UTC"},
      // Not dates: single-digit month, no such day, hour 25, trailing text, ten fraction
      // digits, unknown weekday, lower-case meridiem.
      {"2024-3-5", ""},
      {"2023-02-29", ""},
      {"2024-03-05T25:00Z", ""},
      {"2024-03-05 14:07:09 x", ""},
      {"2024-03-05T14:07:09.1234567891Z", ""},
      {"Xyz Mar  5 14:07:09 2024", ""},
      {"2:07pm", ""},
      {"", ""},
  };
  for (auto [text, want] : kCases) {
    auto t = TryParseTime(text);
    if (want.empty()) {
      EXPECT_FALSE(t.has_value()) << text;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(FormatValue(Value(*t)), want) << text;
  }
}

TEST_F(DateTest, InstantsAreZoneAware) {
  // 1709596800 is 2024-03-05 00:00 UTC; 03:00 at +03:00 is the same instant in both layouts.
  // Before the epoch the seconds are floored, so 23:59:59.5 gives -1 plus a half second rather
  // than 0.
  constexpr std::pair<std::string_view, int64_t> kCases[] = {
      {"2024-03-05T00:00:00Z", 1709596800},
      {"2024-03-05T03:00:00+03:00", 1709596800},
      {"Tue Mar 05 03:00:00 +0300 2024", 1709596800},
      {"1969-12-31 23:59:59", -1},
      {"1969-12-31T23:59:59.5Z", -1},  // floor, so the fraction stays positive
  };
  for (auto [text, want] : kCases) {
    auto t = TryParseTime(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(t->unix_seconds, want) << text;
  }
}

}  // namespace
}  // namespace expressions
