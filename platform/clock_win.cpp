// Win32 backend: system clock, local time through the C run-time and the kernel, sleeping.
#include "platform/clock.h"
#include "civil_time_fields.h"

#include <ctime>

#include "win_include.h"

namespace platform {

std::uint64_t NowMs() noexcept {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  // 100-ns intervals since 1601-01-01; 11644473600 s separate that from 1970-01-01.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kEpochDifference = 116444736000000000ULL;
  if (ticks < kEpochDifference) return 0;
  return (ticks - kEpochDifference) / 10000;
}

bool ToLocalTime(std::int64_t seconds, CivilTime& out) noexcept {
  // The C run-time rather than the kernel, so that TZ of the environment is honoured.
  const __time64_t t = seconds;
  std::tm tm{};
  if (_localtime64_s(&tm, &t) != 0) return false;
  CopyCalendarFields(tm, out);
  out.millisecond = 0;
  return true;
}

void LocalNow(CivilTime& out) noexcept {
  // The kernel's time zone setting, not TZ: this is the wall clock the user sees.
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  out.year = st.wYear;
  out.month = st.wMonth;
  out.day = st.wDay;
  out.hour = st.wHour;
  out.minute = st.wMinute;
  out.second = st.wSecond;
  out.millisecond = st.wMilliseconds;
}

void ReloadTimeZone() noexcept { _tzset(); }

void SleepMs(std::uint32_t milliseconds) noexcept { ::Sleep(milliseconds); }

}  // namespace platform
