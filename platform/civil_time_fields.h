// The calendar fields of a C run-time struct tm as a CivilTime (for the clock backends).
#pragma once

#include <ctime>

#include "platform/clock.h"

namespace platform {

// Copies date and time of day; the milliseconds are left as they are.
inline void CopyCalendarFields(const std::tm& tm, CivilTime& out) noexcept {
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
}

}  // namespace platform
