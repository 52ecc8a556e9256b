// FAT date and time words: unpacked in this one place (shifts and masks, no bitfields), and
// judged as DOS's set-date and set-time services judge them: a date is a real day of a month
// from 1980 to 2099, a time an hour to 23, a minute and second to 59.
#pragma once

#include <cstdint>

// The fields of a date word (bits 15-9 years since 1980, 8-5 month, 4-0 day) and a time word
// (15-11 hours, 10-5 minutes, 4-0 seconds halved), as they stand: nothing is checked.
struct FatStamp {
  unsigned Year;  // 1980 to 2107
  unsigned Month;
  unsigned Day;
  unsigned Hours;
  unsigned Minutes;
  unsigned Seconds;  // 0 to 62: the word holds them halved
};

constexpr FatStamp UnpackFatStamp(std::uint16_t date, std::uint16_t time) {
  return {
      .Year = 1980u + (date >> 9),
      .Month = (date >> 5) & 15u,
      .Day = date & 31u,
      .Hours = (time >> 11) & 31u,
      .Minutes = (time >> 5) & 63u,
      .Seconds = (time & 31u) * 2u,
  };
}

constexpr std::uint16_t PackFatDate(unsigned year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - 1980u) << 9) | (month << 5) | day);
}

constexpr std::uint16_t PackFatTime(unsigned hours, unsigned minutes, unsigned seconds) {
  return static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2u));
}

constexpr bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr bool IsSettableFatDate(std::uint16_t date) {
  constexpr unsigned kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const FatStamp stamp = UnpackFatStamp(date, 0);
  if (stamp.Year > 2099 || stamp.Month < 1 || stamp.Month > 12 || stamp.Day < 1) return false;
  return stamp.Day <= kDaysInMonth[stamp.Month - 1] + (stamp.Month == 2 && IsLeapYear(stamp.Year) ? 1u : 0u);
}

constexpr bool IsSettableFatTime(std::uint16_t time) {
  const FatStamp stamp = UnpackFatStamp(0, time);
  return stamp.Hours <= 23 && stamp.Minutes <= 59 && stamp.Seconds <= 58;
}
