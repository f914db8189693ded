// The system clock, local calendar time, sleeping.
#pragma once

#include <cstdint>

namespace platform {

struct CivilTime {
  int year = 0;    // four digits
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..60
  int millisecond = 0;
};

// Milliseconds since 1970-01-01 00:00 UTC from the system clock.
std::uint64_t NowMs() noexcept;

// The local calendar time (time zone and daylight saving applied) of seconds since 1970, by the C
// run-time library (localtime_r; Windows: _localtime64_s, which honours TZ). False when the
// time cannot be represented.
bool ToLocalTime(std::int64_t seconds, CivilTime& out) noexcept;

// The current local date and time (Windows: GetLocalTime; POSIX: clock_gettime + localtime_r).
void LocalNow(CivilTime& out) noexcept;

// Re-reads the time-zone settings of the environment (tzset / _tzset).
void ReloadTimeZone() noexcept;

void SleepMs(std::uint32_t milliseconds) noexcept;

}  // namespace platform
