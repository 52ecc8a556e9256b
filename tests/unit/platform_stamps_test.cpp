// FAT stamps to host times through the zone read once at startup: the same moment as mktime
// gives (one of its two readings where the clock changes), for every date word (days past a month's end and months 0, 13 to 15 carrying over as
// with mktime) at times around the changes of daylight saving, in zones with whole-hour,
// half-hour and no daylight saving.

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/dos_host.h"

namespace {

long OffsetAt(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  return local.tm_gmtoff;
}

TEST(FatStamps, SameMomentsAsMktimeInEveryZone) {
  const char* const zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "JST-9"};
  const std::uint16_t times[] = {
      0,                                 // 00:00:00
      (2 << 11) | (30 << 5),             // 02:30:00, skipped or passed twice where the clock changes
      (1 << 11) | (59 << 5) | 29,        // 01:59:58
      (3 << 11),                         // 03:00:00
      (23 << 11) | (59 << 5) | 29,       // 23:59:58
      (31 << 11) | (63 << 5) | 31,       // fields out of range: 31:63:62
  };
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    int mismatches = 0;
    for (std::uint32_t date = 0; date <= 0xFFFF; ++date) {
      for (const std::uint16_t time : times) {
        struct tm local;
        std::memset(&local, 0, sizeof local);
        local.tm_year = 80 + static_cast<int>(date >> 9);
        local.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
        local.tm_mday = static_cast<int>(date & 31);
        local.tm_hour = time >> 11;
        local.tm_min = (time >> 5) & 63;
        local.tm_sec = (time & 31) * 2;
        local.tm_isdst = -1;
        const time_t expected = mktime(&local);
        const std::optional<struct timespec> got = FromFatStamp(static_cast<std::uint16_t>(date), time);
        // Where the offset changes, a local time that is skipped or passed twice has two
        // readings; mktime's depends on its previous calls, so either is taken.
        const long change = std::labs(OffsetAt(expected - 86400) - OffsetAt(expected + 86400));
        const bool either = got && change != 0 && std::labs(got->tv_sec - expected) == change;
        if (!got || (got->tv_sec != expected && !either)) {
          if (++mismatches <= 5) ADD_FAILURE() << "date " << date << " time " << time;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
