/*
 * Parses date and time text against fixed layouts and prints instants back. Each layout is a table
 * of Steps, and ReadStep consumes the input one Step at a time, filling a Fields record with the
 * numbers it reads. TryParseExactTime accepts a layout only when every Step succeeds and no text
 * is left over. It then turns the fields into wall-clock seconds since the epoch and uses the zone
 * kind (UTC, numeric offset, abbreviation or none) to turn those into an instant. For names and
 * missing zones it consults the process's local zone through localtime_r. AppendDateTime reverses
 * the wall-clock arithmetic to print the instant with its offset and zone name.
 */
#include "expressions/date.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <span>

#include <fmt/format.h>

namespace expressions {

namespace {

// A failing element may leave part of its text consumed; this does no harm because each layout
// trial restarts from the full text with fresh Fields.
enum class Elem {
  kLit,          // literal text; a space matches a run of one or more spaces
  kWeekday,      // "Mon", not checked against the date
  kMonthName,    // "Jan"
  kDaySpaced,    // one or two digits after an optional extra space
  kDay2,         // exactly two digits
  kMonth2,       // exactly two digits
  kYear4,        // exactly four digits
  kHour,         // one or two digits, 0..23
  kHour12,       // one or two digits, 0..12
  kMinute2,      // exactly two digits
  kSecond2,      // exactly two digits, then an optional fraction of up to nine digits
  kAmPm,         // "AM" or "PM"
  kZoneName,     // "UTC", "MSK", "AEST"
  kZoneZColon,   // "Z" or +hh:mm
  kZoneZ,        // "Z" or +hhmm
  kOffsetColon,  // +hh:mm
  kOffset,       // +hhmm
};

// lit is read only for kLit steps.
struct Step {
  Elem elem;
  std::string_view lit = {};
};

using E = Elem;
// Example: "Mon Jan  2 15:04:05 2006" matches, because the literal space after the month swallows
// both spaces and kDaySpaced then finds the digit directly.
constexpr Step kAnsi[] = {{E::kWeekday}, {E::kLit, " "}, {E::kMonthName}, {E::kLit, " "},
                          {E::kDaySpaced}, {E::kLit, " "}, {E::kHour}, {E::kLit, ":"},
                          {E::kMinute2}, {E::kLit, ":"}, {E::kSecond2}, {E::kLit, " "},
                          {E::kYear4}};
// Same as kAnsi with a zone abbreviation before the year, e.g. "Mon Jan 2 15:04:05 UTC 2006".
constexpr Step kUnix[] = {{E::kWeekday}, {E::kLit, " "}, {E::kMonthName}, {E::kLit, " "},
                          {E::kDaySpaced}, {E::kLit, " "}, {E::kHour}, {E::kLit, ":"},
                          {E::kMinute2}, {E::kLit, ":"}, {E::kSecond2}, {E::kLit, " "},
                          {E::kZoneName}, {E::kLit, " "}, {E::kYear4}};
// A two-digit day and a "+hhmm" offset before the year.
constexpr Step kRuby[] = {{E::kWeekday}, {E::kLit, " "}, {E::kMonthName}, {E::kLit, " "},
                          {E::kDay2}, {E::kLit, " "}, {E::kHour}, {E::kLit, ":"},
                          {E::kMinute2}, {E::kLit, ":"}, {E::kSecond2}, {E::kLit, " "},
                          {E::kOffset}, {E::kLit, " "}, {E::kYear4}};
// Has no date steps, so Fields keeps year 0, month 1 and day 1, and "3:04PM" becomes 15:04 on
// 0000-01-01 in the local zone.
constexpr Step kKitchen[] = {{E::kHour12}, {E::kLit, ":"}, {E::kMinute2}, {E::kAmPm}};
#define ISO_DATE {E::kYear4}, {E::kLit, "-"}, {E::kMonth2}, {E::kLit, "-"}, {E::kDay2}
// Accepts e.g. "2006-01-02T15:04:05Z" or "2006-01-02T15:04:05+07:00".
constexpr Step kIsoZColon[] = {ISO_DATE, {E::kLit, "T"}, {E::kHour}, {E::kLit, ":"},
                               {E::kMinute2}, {E::kLit, ":"}, {E::kSecond2}, {E::kZoneZColon}};
constexpr Step kDate[] = {ISO_DATE};
constexpr Step kDateHm[] = {ISO_DATE, {E::kLit, " "}, {E::kHour}, {E::kLit, ":"}, {E::kMinute2}};
constexpr Step kDateHms[] = {ISO_DATE, {E::kLit, " "}, {E::kHour}, {E::kLit, ":"},
                             {E::kMinute2}, {E::kLit, ":"}, {E::kSecond2}};
constexpr Step kDateHmsOffset[] = {ISO_DATE, {E::kLit, " "}, {E::kHour}, {E::kLit, ":"},
                                   {E::kMinute2}, {E::kLit, ":"}, {E::kSecond2},
                                   {E::kOffsetColon}};
// The hour alone before the zone, e.g. "2006-01-02T15Z".
constexpr Step kIsoHourZ[] = {ISO_DATE, {E::kLit, "T"}, {E::kHour}, {E::kZoneZ}};
constexpr Step kIsoHmZ[] = {ISO_DATE, {E::kLit, "T"}, {E::kHour}, {E::kLit, ":"}, {E::kMinute2},
                            {E::kZoneZ}};
constexpr Step kIsoHmsZ[] = {ISO_DATE, {E::kLit, "T"}, {E::kHour}, {E::kLit, ":"},
                             {E::kMinute2}, {E::kLit, ":"}, {E::kSecond2}, {E::kZoneZ}};
#undef ISO_DATE

// The seconds element always takes an optional fraction, so the layouts that spell one out
// (6 and 14) read exactly like their neighbours (5 and 13); both stay for the trial order.
constexpr std::span<const Step> kLayouts[kDateLayoutCount] = {
    kAnsi, kUnix, kRuby, kKitchen, kIsoZColon, kIsoZColon, kDate,
    kDateHm, kDateHms, kDateHmsOffset, kIsoHourZ, kIsoHmZ, kIsoHmsZ, kIsoHmsZ};

// Lowercase three-letter prefixes; the month index plus one is the month number.
constexpr std::string_view kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};

// Records which zone step matched; kNone means the layout has no zone step, and the value picks
// the conversion in TryParseExactTime.
enum class ZoneKind { kNone, kUtc, kOffset, kName };

struct Fields {
  // Month 1 and day 1 give time-only layouts a valid date.
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, nanos = 0;
  int pm = -1;  // -1 no AM/PM, 0 AM, 1 PM
  ZoneKind zone = ZoneKind::kNone;
  int offset_seconds = 0;
  std::string zone_name;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII only; other bytes pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads `n` digits exactly.
bool Fixed(std::string_view& s, int n, int& out) {
  // The view shrinks only after all n digits are read, so a failure consumes nothing; e.g. "2006-"
  // with n=4 gives 2006 and leaves "-".
  if (s.size() < static_cast<size_t>(n)) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  s.remove_prefix(n);
  return true;
}

// Reads one digit, and a second when there is one.
bool OneOrTwo(std::string_view& s, int& out) {
  if (s.empty() || !IsDigit(s[0])) return false;
  // Two digits only when the second is a digit, so "9:" reads 9 and "15:" reads 15.
  int n = s.size() > 1 && IsDigit(s[1]) ? 2 : 1;
  return Fixed(s, n, out);
}

// Compares the first three characters, lowercased, with each name and returns the index of the
// first match, consuming only those three; fewer than three characters or no match gives -1 and
// consumes nothing.
int Lookup(std::string_view& s, std::span<const std::string_view> names) {
  if (s.size() < 3) return -1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (Lower(s[0]) == names[i][0] && Lower(s[1]) == names[i][1] && Lower(s[2]) == names[i][2]) {
      s.remove_prefix(3);
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool Literal(std::string_view& s, std::string_view lit) {
  while (!lit.empty()) {
    // A run of spaces in lit needs at least one space in the input and then consumes every space
    // there, so " " also matches "   ".
    if (lit[0] == ' ') {
      if (s.empty() || s[0] != ' ') return false;
      while (!lit.empty() && lit[0] == ' ') lit.remove_prefix(1);
      while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
      continue;
    }
    // All other characters must match exactly, including case.
    if (s.empty() || s[0] != lit[0]) return false;
    s.remove_prefix(1);
    lit.remove_prefix(1);
  }
  return true;
}

// +hh:mm (colon) or +hhmm.
bool SignedOffset(std::string_view& s, bool colon, int& out) {
  // The sign is required; e.g. "-0330" gives -(3*3600 + 30*60) = -12600 seconds.
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  int sign = s[0] == '-' ? -1 : 1;
  s.remove_prefix(1);
  int hh = 0, mm = 0;
  if (!Fixed(s, 2, hh)) return false;
  if (colon && !Literal(s, ":")) return false;
  if (!Fixed(s, 2, mm)) return false;
  // Checked only after both parts are read, so "+2500" fails here; hours up to 24 pass.
  if (hh > 24 || mm > 59) return false;
  out = sign * (hh * 3600 + mm * 60);
  return true;
}

// Takes the whole run of capital letters: three letters pass, and four or five pass only when the
// last is 'T'. So "UTC" and "AEST" pass, "ABCD" fails, and a failed run consumes nothing.
bool ZoneName(std::string_view& s, std::string& out) {
  size_t n = 0;
  while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') ++n;
  bool ok = n == 3 || ((n == 4 || n == 5) && s[n - 1] == 'T');
  if (!ok) return false;
  out.assign(s.substr(0, n));
  s.remove_prefix(n);
  return true;
}

bool ReadStep(std::string_view& s, const Step& step, Fields& f) {
  switch (step.elem) {
    case Elem::kLit:
      return Literal(s, step.lit);
    case Elem::kWeekday:
      return Lookup(s, kWeekdays) >= 0;
    case Elem::kMonthName: {
      int m = Lookup(s, kMonths);
      // The month is set before the result is checked; on failure the whole layout is dropped
      // anyway.
      f.month = m + 1;
      return m >= 0;
    }
    case Elem::kDaySpaced:
      // Allows one space beyond what the preceding literal consumed.
      if (!s.empty() && s[0] == ' ') s.remove_prefix(1);
      return OneOrTwo(s, f.day) && f.day >= 1 && f.day <= 31;
    case Elem::kDay2:
      return Fixed(s, 2, f.day) && f.day >= 1 && f.day <= 31;
    case Elem::kMonth2:
      return Fixed(s, 2, f.month) && f.month >= 1 && f.month <= 12;
    case Elem::kYear4:
      return Fixed(s, 4, f.year);
    case Elem::kHour:
      return OneOrTwo(s, f.hour) && f.hour <= 23;
    case Elem::kHour12:
      return OneOrTwo(s, f.hour) && f.hour <= 12;
    case Elem::kMinute2:
      return Fixed(s, 2, f.minute) && f.minute <= 59;
    case Elem::kSecond2: {
      if (!Fixed(s, 2, f.second) || f.second > 59) return false;
      // A fraction starts only with '.' or ',' followed by a digit; otherwise the separator stays
      // for the next step.
      if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && IsDigit(s[1])) {
        s.remove_prefix(1);
        int digits = 0;
        int nanos = 0;
        while (!s.empty() && IsDigit(s[0])) {
          if (++digits > 9) return false;
          nanos = nanos * 10 + (s[0] - '0');
          s.remove_prefix(1);
        }
        // Scales to nanoseconds: ".25" reads 25 from two digits and becomes 250000000.
        for (int i = digits; i < 9; ++i) nanos *= 10;
        f.nanos = nanos;
      }
      return true;
    }
    case Elem::kAmPm:
      // Uppercase only, so "pm" fails.
      if (s.size() < 2 || s[1] != 'M' || (s[0] != 'A' && s[0] != 'P')) return false;
      f.pm = s[0] == 'P' ? 1 : 0;
      s.remove_prefix(2);
      return true;
    case Elem::kZoneName:
      if (!ZoneName(s, f.zone_name)) return false;
      // The name "UTC" becomes kUtc; any other accepted name is kept for matching against the
      // local zone.
      f.zone = f.zone_name == "UTC" ? ZoneKind::kUtc : ZoneKind::kName;
      return true;
    case Elem::kZoneZColon:
    case Elem::kZoneZ:
      if (!s.empty() && s[0] == 'Z') {
        s.remove_prefix(1);
        f.zone = ZoneKind::kUtc;
        return true;
      }
      // Anything but 'Z' must be a signed offset, or the layout fails.
      f.zone = ZoneKind::kOffset;
      return SignedOffset(s, step.elem == Elem::kZoneZColon, f.offset_seconds);
    case Elem::kOffsetColon:
    case Elem::kOffset:
      f.zone = ZoneKind::kOffset;
      return SignedOffset(s, step.elem == Elem::kOffsetColon, f.offset_seconds);
  }
  return false;
}

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1 where plain division gives 0, so
// instants before 1970 land on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct LocalZone {
  int32_t offset_seconds;
  std::string name;
};

// Reads the local zone's offset and abbreviation at the instant from tm_gmtoff and tm_zone; when
// localtime_r fails it answers offset 0 named "UTC", and a null tm_zone gives an empty name.
LocalZone LocalZoneAt(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {0, "UTC"};
  return {static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

// Wall-clock seconds in the local zone to the instant; across a transition the offset that
// holds after the instant is taken.
int64_t LocalToUnix(int64_t wall) {
  // The first guess reads `wall` itself as an instant; the second takes the offset at the instant
  // that guess produces. E.g. in a zone at +3 hours both are 10800, so 12:00 local becomes 09:00
  // UTC.
  int32_t off = LocalZoneAt(wall).offset_seconds;
  int32_t off2 = LocalZoneAt(wall - off).offset_seconds;
  return wall - off2;
}

}  // namespace

std::optional<DateTime> TryParseExactTime(std::string_view text, int layout) {
  // Layout numbers are 1-based.
  if (layout < 1 || layout > kDateLayoutCount) return std::nullopt;
  Fields f;
  std::string_view s = text;
  for (const Step& step : kLayouts[layout - 1])
    if (!ReadStep(s, step, f)) return std::nullopt;
  // Leftover text rejects the layout, so "2006-01-02x" does not match kDate.
  if (!s.empty()) return std::nullopt;
  // "3:04PM" gives 15, "12:30PM" stays 12 and "12:30AM" gives 0; without AM/PM (pm -1) the hour is
  // left as read.
  if (f.pm == 1 && f.hour < 12) f.hour += 12;
  if (f.pm == 0 && f.hour == 12) f.hour = 0;
  using namespace std::chrono;
  year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)},
                     day{static_cast<unsigned>(f.day)}};
  // Checks the day against the month and leap years, so 2023-02-29 is rejected even though the day
  // step allowed up to 31.
  if (!ymd.ok()) return std::nullopt;
  int64_t days = sys_days(ymd).time_since_epoch().count();
  // Seconds as if the clock read UTC, e.g. 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
  int64_t wall = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;

  DateTime t;
  t.nanos = f.nanos;
  switch (f.zone) {
    case ZoneKind::kUtc:
      t.unix_seconds = wall;
      t.zone = "UTC";
      break;
    case ZoneKind::kOffset: {
      // A wall time of 12:00 with "+03:00" (10800) becomes the instant 09:00 UTC.
      t.unix_seconds = wall - f.offset_seconds;
      t.offset_seconds = f.offset_seconds;
      // An offset that agrees with the local zone at that instant takes its name.
      LocalZone local = LocalZoneAt(t.unix_seconds);
      // Otherwise no zone name is set here.
      if (local.offset_seconds == f.offset_seconds) t.zone = local.name;
      break;
    }
    case ZoneKind::kName: {
      // The wall time is read as local time, and the result is kept only when the local
      // abbreviation at that instant equals the parsed name.
      int64_t local_unix = LocalToUnix(wall);
      LocalZone local = LocalZoneAt(local_unix);
      if (local.name == f.zone_name) {
        t.unix_seconds = local_unix;
        t.offset_seconds = local.offset_seconds;
      } else {
        // An abbreviation the local zone does not use is kept as a name at offset zero.
        t.unix_seconds = wall;
      }
      t.zone = f.zone_name;
      break;
    }
    case ZoneKind::kNone: {
      // No zone in the text: the wall time is read in the local zone, and that zone's offset and
      // name are recorded.
      t.unix_seconds = LocalToUnix(wall);
      LocalZone local = LocalZoneAt(t.unix_seconds);
      t.offset_seconds = local.offset_seconds;
      t.zone = local.name;
      break;
    }
  }
  return t;
}

std::optional<DateTime> TryParseTime(std::string_view text) {
  // Every layout starts with a digit or a weekday name.
  if (text.empty()) return std::nullopt;
  // The first layout, in table order, that parses the whole text wins.
  for (int layout = 1; layout <= kDateLayoutCount; ++layout)
    if (auto t = TryParseExactTime(text, layout)) return t;
  return std::nullopt;
}

void AppendDateTime(std::string& out, const DateTime& t) {
  using namespace std::chrono;
  // Shifts the instant back to the wall clock of its own offset.
  int64_t wall = t.unix_seconds + t.offset_seconds;
  int64_t days = FloorDiv(wall, 86400);
  // secs stays within 0..86399; e.g. unix -1 at offset 0 gives days -1 and secs 86399, printed as
  // 1969-12-31 23:59:59.
  int64_t secs = wall - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}",
                 static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60);
  if (t.nanos != 0) {
    // Pads to nine digits, then drops trailing zeros: 250000000 prints as ".25". A non-zero value
    // always keeps at least one digit.
    std::string frac = fmt::format("{:09d}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // The sign comes from the offset and the digits from its magnitude: -12600 gives 210 minutes,
  // printed as "-0330".
  int minutes = std::abs(t.offset_seconds) / 60;
  std::string offset =
      fmt::format("{}{:02d}{:02d}", t.offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  out += ' ';
  out += offset;
  out += ' ';
  // An empty zone name repeats the numeric offset, e.g. "+0300 +0300".
  out += t.zone.empty() ? offset : t.zone;
}

}  // namespace expressions
