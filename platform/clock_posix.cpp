// POSIX: clock_gettime, localtime_r, nanosleep.
#include <time.h>

#include <cerrno>

#include "platform/clock.h"
#include "civil_time_fields.h"

namespace platform {

namespace {

bool Convert(std::int64_t seconds, CivilTime& out) {
  time_t t = static_cast<time_t>(seconds);
  if (static_cast<std::int64_t>(t) != seconds) return false;
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return false;
  CopyCalendarFields(tm, out);
  return true;
}

}  // namespace

std::uint64_t NowMs() noexcept {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

bool ToLocalTime(std::int64_t seconds, CivilTime& out) noexcept {
  CivilTime t;
  if (!Convert(seconds, t)) return false;
  t.millisecond = 0;
  out = t;
  return true;
}

void LocalNow(CivilTime& out) noexcept {
  std::uint64_t ms = NowMs();
  CivilTime t;
  Convert(static_cast<std::int64_t>(ms / 1000), t);
  t.millisecond = static_cast<int>(ms % 1000);
  out = t;
}

void ReloadTimeZone() noexcept { ::tzset(); }

void SleepMs(std::uint32_t milliseconds) noexcept {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
