// Fuzzes the composition of the date and time stamp of moved-aside files and the local-time
// conversion that feeds the line's time stamp: no crash for any value, a stamp only from a valid
// calendar time, in the form "M-d-yyyy HH-mm-ss" with nothing a file name may not hold, and the
// output left alone on failure.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "ivra/file_system_helpers.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  platform::CivilTime t;
  const std::uint8_t mode = in.Byte();
  if (mode & 1) {
    // Anything at all.
    t.year = static_cast<int>(in.U32());
    t.month = static_cast<int>(in.U32());
    t.day = static_cast<int>(in.U32());
    t.hour = static_cast<int>(in.U32());
    t.minute = static_cast<int>(in.U32());
    t.second = static_cast<int>(in.U32());
  } else {
    // Near the valid range, edges included.
    t.year = static_cast<int>(in.U16() % 10010) - 5;
    t.month = in.Byte() % 15 - 1;
    t.day = in.Byte() % 34 - 1;
    t.hour = in.Byte() % 26 - 1;
    t.minute = in.Byte() % 62 - 1;
    t.second = in.Byte() % 63 - 1;
  }
  const bool valid = t.year >= 0 && t.year <= 9999 && t.month >= 1 && t.month <= 12 &&
                     t.day >= 1 && t.day <= 31 && t.hour >= 0 && t.hour <= 23 &&
                     t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60;
  std::u16string out = u"unchanged";
  const bool ok = ivra::DateTimeStampFrom(t, out);
  FUZZ_CHECK(ok == valid);
  if (!ok) {
    FUZZ_CHECK(out == u"unchanged");
  } else {
    char want[64];
    std::snprintf(want, sizeof want, "%d-%d-%04d %02d-%02d-%02d", t.month, t.day, t.year, t.hour,
                  t.minute, t.second);
    FUZZ_CHECK(out == std::u16string(want, want + std::string(want).size()));
    FUZZ_CHECK(out.size() <= 19);
    for (char16_t c : out) FUZZ_CHECK((c >= u'0' && c <= u'9') || c == u'-' || c == u' ');
  }

  // The local-time conversion of any number of seconds either fails or gives fields in range.
  const std::int64_t seconds =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(in.U32()) << 32) | in.U32());
  platform::CivilTime local;
  if (platform::ToLocalTime(seconds, local)) {
    FUZZ_CHECK(local.month >= 1 && local.month <= 12 && local.day >= 1 && local.day <= 31);
    FUZZ_CHECK(local.hour >= 0 && local.hour <= 23 && local.minute >= 0 && local.minute <= 59);
    FUZZ_CHECK(local.second >= 0 && local.second <= 60);
    std::u16string stamp;
    ivra::DateTimeStampFrom(local, stamp);  // may fail for years beyond 9999, never crash
  }
  return 0;
}
