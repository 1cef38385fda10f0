// Reading a server's time tag and turning it into local time.
#include "irc/server_time.hpp"

#include <time.h>

#include <algorithm>

namespace irc {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date of the Gregorian calendar (proleptic).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // The year is counted from March, so that a leap day falls at its very end; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Eras are blocks of 400 years, each 146097 days long. Division truncates toward zero, so a
  // negative year is shifted by 399 first to round down.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0 for March, 31 for
  // April, 306 for January.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 moves day 0 from 0000-03-01 to 1970-01-01: that date gives era 4 and day 135080 of it,
  // and 584388 + 135080 - 719468 is 0.
  return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The number of `count` digits at `at`; -1 when they are not all digits.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// No zone offset is applied, so the result serves only to compare readings with each other.
int64_t LocalSeconds(const platform::ClockReading& r) {
  return DaysFromCivil(r.year, r.month, r.day) * kSecondsPerDay + r.hour * 3600 + r.minute * 60 + r.second;
}

}  // namespace

std::optional<int64_t> ReadServerTime(std::string_view text) {
  // yyyy-mm-ddThh:mm:ss, 19 bytes, then a fraction or not, then Z.
  constexpr std::size_t kFixedBytes = 19;
  // This length check comes first because the fixed positions below are read without a check of
  // their own.
  if (text.size() < kFixedBytes + 1 || text.back() != 'Z') return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // A -1 from Digits fails these ranges too. The month is tested before DaysInMonth uses it.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  // What lies between the seconds and the "Z": ".123" for a text ending in ":05.123Z". It is
  // checked, then dropped, so the result is in whole seconds.
  const std::string_view fraction = text.substr(kFixedBytes, text.size() - kFixedBytes - 1);
  if (!fraction.empty()) {
    if (fraction.size() < 2 || fraction[0] != '.') return std::nullopt;
    for (char c : fraction.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  // A leap second counts as the second before it.
  return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + std::min(second, 59);
}

platform::ClockReading LocalTimeOf(int64_t unixSeconds) {
  const time_t seconds = static_cast<time_t>(unixSeconds);
  struct tm local {};
  localtime_r(&seconds, &local);
  // struct tm counts months from 0 and years from 1900.
  return {local.tm_hour, local.tm_min, local.tm_sec, local.tm_mon + 1, local.tm_mday, local.tm_year + 1900};
}

// Negative when `later` is in fact the earlier one.
int64_t SecondsBetween(const platform::ClockReading& earlier, const platform::ClockReading& later) {
  return LocalSeconds(later) - LocalSeconds(earlier);
}

bool SameDate(const platform::ClockReading& a, const platform::ClockReading& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace irc
