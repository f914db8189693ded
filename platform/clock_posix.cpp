// POSIX: clock_gettime, localtime_r (fork-safe), nanosleep.
#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "platform/clock.h"
#include "civil_time_fields.h"

namespace platform {

namespace {

// localtime_r holds a lock of the C library's time-zone data, which a fork does not reset: a child
// forked while another thread converted would wait for it for ever at its own first conversion.
// Conversions take this lock too, and a fork waits for it (taken before the fork, released on
// both sides), so that no thread is inside localtime_r when the process is copied. Conversions
// are rare (once a second per target at most).
pthread_mutex_t g_conversion = PTHREAD_MUTEX_INITIALIZER;
void TakeConversion() { pthread_mutex_lock(&g_conversion); }
void GiveConversion() { pthread_mutex_unlock(&g_conversion); }
[[maybe_unused]] const bool g_conversionForkSafe =
    (::pthread_atfork(&TakeConversion, &GiveConversion, &GiveConversion), true);

bool Convert(std::int64_t seconds, CivilTime& out) {
  time_t t = static_cast<time_t>(seconds);
  if (static_cast<std::int64_t>(t) != seconds) return false;
  struct tm tm;
  TakeConversion();
  const bool converted = ::localtime_r(&t, &tm) != nullptr;
  GiveConversion();
  if (!converted) return false;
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
