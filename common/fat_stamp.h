// FAT date and time words as DOS's set-date and set-time services judge them: a date is a
// real day of a month from 1980 to 2099, a time an hour to 23, a minute and second to 59.
#pragma once

#include <cstdint>

constexpr bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr bool IsSettableFatDate(std::uint16_t date) {
  constexpr unsigned kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const unsigned year = 1980u + (date >> 9);
  const unsigned month = (date >> 5) & 15u;
  const unsigned day = date & 31u;
  if (year > 2099 || month < 1 || month > 12 || day < 1) return false;
  return day <= kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1u : 0u);
}

// Seconds are stored halved: 29 is 58 seconds.
constexpr bool IsSettableFatTime(std::uint16_t time) {
  return (time >> 11) <= 23 && ((time >> 5) & 63u) <= 59 && (time & 31u) <= 29;
}
