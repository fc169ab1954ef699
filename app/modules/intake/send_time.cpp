// app/modules/intake/send_time.cpp: the fixed "yyyy-mm-dd hh:mm:ss" layout.
#include "modules/intake/send_time.hpp"

namespace zelvora::intake {
namespace {

// Reads exactly `width` ASCII digits at `pos`.
std::optional<int> Digits(std::string_view text, std::size_t pos, std::size_t width) {
  // There is no bounds check here: the caller must have made sure that pos + width lies within the
  // text. With four digits at most, the value cannot overflow an int.
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, since it indexes the table directly. 2028 gives 29 for
// February, 2100 gives 28.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), without the C library's time zone.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count as the end of the previous year, so a leap day falls last and
  // shifts no other month.
  year -= month <= 2;
  // Division truncates toward zero, so subtracting 399 rounds negative years down: January of year
  // 0000 becomes year -1 and lands in era -1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  // Months are numbered from March as 0. For 2030-01-01 this gives (153 * 10 + 2) / 5 + 1 - 1 =
  // 306, and the function returns 21915.
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> ParseSendDate(std::string_view text) {
  // 0123456789012345678
  // yyyy-mm-dd hh:mm:ss
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The month is tested first, because the short-circuit keeps DaysInMonth inside its table.
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace zelvora::intake
