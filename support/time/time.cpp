/*
 * Turns clock values into RFC 3339 text and back with integer arithmetic on days and seconds. Both
 * public formatters go through Format, which adds the offset first, then splits off the day number
 * and has CivilFromDays turn it into a date. ParseRfc3339 runs the other way: it checks fields at
 * fixed positions, gets the day number from DaysFromCivil and subtracts the offset to reach UTC.
 * No state is kept between calls.
 */
#include "support/time/time.h"

#include <cstdint>
#include <cstdio>

namespace korvix::timefmt {
namespace {

using std::int64_t;

// Days since 1970-01-01 to a civil date and back (proleptic Gregorian calendar).
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // The shift moves day 0 to 0000-03-01, so a leap day falls at the end of its counted year. Input
  // 0 becomes 719468, then era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1970-01-01.
  z += 719468;
  // Integer division truncates toward zero, so a negative z is lowered first to get the floor: z =
  // -1 gives era -1 and doe 146096, never a negative doe.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year, matching the March start
  // used in CivilFromDays.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Needs m in 1..12, because it indexes the table directly.
unsigned DaysIn(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The width counts digits without the sign, so -5 at width 4 becomes "-0005". Longer numbers are
// not cut.
void AppendPadded(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string Format(TimePoint t, std::chrono::minutes offset, bool nano) {
  using namespace std::chrono;
  // Whole seconds and the fraction apart, so that no range beyond the clock's own is needed.
  auto since = t.time_since_epoch();
  // Rounding down keeps frac from going negative before 1970: -0.1 s splits into -1 s and
  // 900000000 ns, which prints as 23:59:59.9.
  auto whole = floor<seconds>(since);
  int64_t frac = duration_cast<nanoseconds>(since - whole).count();
  int64_t secs = whole.count() + duration_cast<seconds>(offset).count();
  int64_t days = secs / 86400;
  int64_t sod = secs % 86400;
  // For secs = -1 the division leaves day 0 and -1 s; borrowing a day turns that into day -1 at
  // 86399 s.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  int64_t y;
  unsigned mo, d;
  CivilFromDays(days, &y, &mo, &d);
  std::string out;
  out.reserve(36);
  AppendPadded(out, y, 4);
  out.push_back('-');
  AppendPadded(out, mo, 2);
  out.push_back('-');
  AppendPadded(out, d, 2);
  out.push_back('T');
  AppendPadded(out, sod / 3600, 2);
  out.push_back(':');
  AppendPadded(out, sod / 60 % 60, 2);
  out.push_back(':');
  AppendPadded(out, sod % 60, 2);
  if (nano && frac != 0) {
    char buf[16];
    // Padding to nine digits keeps the place value: 1000 ns gives "000001000", trimmed to
    // "000001".
    std::snprintf(buf, sizeof(buf), "%09lld", static_cast<long long>(frac));
    std::string f = buf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out.push_back('.');
    out += f;
  }
  int64_t off = offset.count();
  if (off == 0) {
    out.push_back('Z');
  } else {
    out.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    AppendPadded(out, off / 60, 2);
    out.push_back(':');
    AppendPadded(out, off % 60, 2);
  }
  return out;
}

Error ParseError(std::string_view what) {
  return Error::New("parsing time: " + std::string(what), ErrorKind::kInvalidArgument);
}

// Writes *out only on success. Signs and blanks fail, and so does a field that would run past the
// end of s.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int64_t* out) {
  if (at + n > s.size()) return false;
  int64_t v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::string FormatRfc3339Nano(TimePoint t, std::chrono::minutes utc_offset) {
  return Format(t, utc_offset, true);
}

std::string FormatRfc3339(TimePoint t, std::chrono::minutes utc_offset) {
  return Format(t, utc_offset, false);
}

Result<TimePoint> ParseRfc3339(std::string_view s) {
  int64_t year, month, day, hour, minute, second;
  // The length test must come before the direct reads of s[4] to s[16]; Digits checks its own
  // bounds.
  if (!Digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || s[10] != 'T' || !Digits(s, 11, 2, &hour) ||
      s[13] != ':' || !Digits(s, 14, 2, &minute) || s[16] != ':' || !Digits(s, 17, 2, &second)) {
    return ParseError("not in RFC 3339 form");
  }
  // The month is checked before the day because DaysIn relies on it.
  if (month < 1 || month > 12) return ParseError("month out of range");
  if (day < 1 || day > DaysIn(year, static_cast<unsigned>(month))) {
    return ParseError("day out of range");
  }
  if (hour > 23) return ParseError("hour out of range");
  if (minute > 59) return ParseError("minute out of range");
  if (second > 59) return ParseError("second out of range");
  std::size_t i = 19;
  int64_t frac_ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The first digit is worth 100000000 ns. After nine digits scale is 0, so further digits are
      // consumed but add nothing.
      if (scale > 0) {
        frac_ns += (s[i] - '0') * scale;
        scale /= 10;
      }
      ++i;
    }
    if (i == start) return ParseError("empty fraction");
  }
  int64_t offset_min = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int64_t oh, om;
    if (!Digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !Digits(s, i + 4, 2, &om)) {
      return ParseError("bad time zone offset");
    }
    if (oh > 23 || om > 59) return ParseError("time zone offset out of range");
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return ParseError("missing time zone");
  }
  if (i != s.size()) return ParseError("extra text after the time");
  using namespace std::chrono;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The fields are local time, so the offset is taken away: 11:20:10 with +08:00 subtracts 480
  // minutes and gives 03:20:10 UTC.
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_min * 60;
  nanoseconds total = seconds(secs) + nanoseconds(frac_ns);
  return TimePoint(duration_cast<system_clock::duration>(total));
}

}  // namespace korvix::timefmt
