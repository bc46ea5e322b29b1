/*
 * Tests the text helpers: float and duration formatting, strict Base64, file-id checks that keep a
 * name inside its directory, and the timestamp format.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace common {
namespace {

// Decimal exponents from -4 up to below 6 print in plain notation; others use exponent form with
// at least two exponent digits. The digits are the shortest that read back to the same double, as
// 0.30000000000000004 shows.
TEST(FormatFloatV, ShortestFormWithExponentOutsideMinus4To6) {
  constexpr std::pair<double, std::string_view> kCases[] = {
      {0, "0"},          {1, "1"},           {-2.5, "-2.5"},         {0.1, "0.1"},
      {100000, "100000"}, {999999, "999999"}, {1e6, "1e+06"},         {1234567, "1.234567e+06"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.5e-7, "1.5e-07"},    {1e21, "1e+21"},
      {1e100, "1e+100"},  {123.456, "123.456"}, {0.30000000000000004, "0.30000000000000004"},
  };
  for (auto [v, want] : kCases) EXPECT_EQ(FormatFloatV(v), want) << v;
  EXPECT_EQ(FormatFloatV(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatFloatV(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(FormatFloatV(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

// The largest unit that fits is used and trailing zeros are dropped. From one minute up, the value
// splits into hours, minutes and seconds, always with all lower units, as 1h0m0s shows.
// Microseconds use the UTF-8 µ sign.
TEST(FormatDuration, LargestFittingUnit) {
  using namespace std::chrono;
  constexpr std::pair<int64_t, std::string_view> kCases[] = {
      {0, "0s"},
      {850, "850ns"},
      {850'000, "850\xC2\xB5s"},
      {1'234'567, "1.234567ms"},
      {2'500'000'000, "2.5s"},
      {90'200'000'000, "1m30.2s"},
      {3'600'000'000'000, "1h0m0s"},
      {1'500, "1.5\xC2\xB5s"},
  };
  for (auto [ns, want] : kCases) EXPECT_EQ(FormatDuration(nanoseconds(ns)), want) << ns;
}

TEST(Base64, RoundTripAndStrictDecoding) {
  for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\0\xff\x10"})
    EXPECT_EQ(DecodeBase64(EncodeToBase64(s)), std::string(s));
  EXPECT_EQ(EncodeToBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(EncodeToBase64("fo"), "Zm8=");
  EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy"), "foobar");
  // Decoding rejects missing padding, characters outside the alphabet and padding anywhere but the
  // end. CR and LF are skipped.
  for (std::string_view bad : {"Zm8", "Zm8*", "Z=m8", "Zm=8", "====", "Zm9v!A=="})
    EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;
}

// Empty strings, . and .., any slash or backslash, and an embedded NUL are refused. Dots inside a
// name, spaces and non-ASCII letters pass.
TEST(IsSafeFileId, RejectsAnythingThatCouldLeaveTheDirectory) {
  for (std::string_view ok : {"report", "a.b", "..a", "отчёт", "a b"}) EXPECT_TRUE(IsSafeFileId(ok)) << ok;
  for (std::string_view bad : std::initializer_list<std::string_view>{"", ".", "..", "../x", "a/b", "a\\b", std::string_view("a\0b", 3)})
    EXPECT_FALSE(IsSafeFileId(bad)) << bad;
}

// The timestamp is nanoseconds since the epoch, written as exactly 19 digits.
TEST(Timestamp, NanosecondsSinceEpoch) {
  std::string ts = CurrentTimestampToString();
  EXPECT_EQ(ts.size(), 19u);
  EXPECT_EQ(ts.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace common
