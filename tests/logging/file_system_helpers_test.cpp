// The file-system and clock helpers of the log targets: path edits, extension, stamp, conversions.
#include <gtest/gtest.h>

#include <string>

#include "ivra/file_system_helpers.h"
#include "ivra/named_mutex.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

// Joins folder names with the native separator: "C:" + "Temp" gives "C:\Temp" on Windows and
// "C:/Temp" on POSIX, where the rules are the same with '/'.
std::u16string P(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* part : parts) {
    if (!out.empty()) out += testsupport::Sep();
    out += part;
  }
  return Utf16(out);
}

TEST(FileSystemHelpers, PathEdits) {
  std::u16string stamped = P({"C:", "Temp", "orvanelumo 12-14-2024 14-05-09"});
  struct Case {
    const char* what;
    std::u16string path;
    bool (*edit)(std::u16string&);
    bool ok;
    std::u16string want;
  };
  const Case cases[] = {
      {"rename .log to .trace", u"orvanelumo.log",
       [](std::u16string& p) { return ivra::RenameExtension(p, u".trace"); }, true,
       u"orvanelumo.trace"},
      {"rename appends", u"orvanelumo",
       [](std::u16string& p) { return ivra::RenameExtension(p, u".trace"); }, true,
       u"orvanelumo.trace"},
      {"RemoveFileSpec", P({"C:", "Temp", "kel.trace"}), ivra::RemoveFileSpec, true,
       P({"C:", "Temp"})},
      {"RemoveFileSpec of nothing", u"", ivra::RemoveFileSpec, false, u""},
      {"add .log to a stamped name", stamped,
       [](std::u16string& p) { return ivra::AddExtension(p, u".log"); }, true, stamped + u".log"},
      {"add empty extension", stamped,
       [](std::u16string& p) { return ivra::AddExtension(p, u""); }, true, stamped},
      {"add to a name with one", u"a.log",
       [](std::u16string& p) { return ivra::AddExtension(p, u".txt"); }, false, u"a.log"},
      {"remove extension", P({"C:", "Temp", "orvanelumo.log"}), ivra::RemoveExtension, true,
       P({"C:", "Temp", "orvanelumo"})},
      {"remove extension of a 260-unit path", std::u16string(260, u'a') + u".log",
       ivra::RemoveExtension, false, std::u16string(260, u'a') + u".log"},
      {"append with separator", P({"C:", "Temp", ""}),
       [](std::u16string& p) { return ivra::AppendPath(p, u"orvanelumo.log"); }, true,
       P({"C:", "Temp", "orvanelumo.log"})},
      {"append without separator", P({"C:", "Temp"}),
       [](std::u16string& p) { return ivra::AppendPath(p, u"kel.trace"); }, true,
       P({"C:", "Temp", "kel.trace"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string path = c.path;
    EXPECT_EQ(c.edit(path), c.ok);
    EXPECT_EQ(Utf8(path), Utf8(c.want));
  }
}

TEST(FileSystemHelpers, AppendPathAtTheLimit) {
  // 259 units of text fit; 260 do not, and the path stays as it was.
  for (std::size_t total : {258u, 259u, 260u, 261u}) {
    SCOPED_TRACE(total);
    std::u16string base(total - 2, u'a');
    std::u16string path = base;
    bool ok = ivra::AppendPath(path, u"b");  // adds a separator and "b"
    EXPECT_EQ(ok, total < platform::kMaxPath);
    EXPECT_EQ(path.size(), ok ? total : total - 2);
  }
}

TEST(FileSystemHelpers, GetExtension) {
  struct Case {
    std::u16string path;
    bool ok;
    std::u16string want;
  };
  const Case cases[] = {
      {P({"C:", "Temp", "orvanelumo.log"}), true, u".log"},
      {P({"C:", "Temp", "log"}), false, u"unchanged"},
      {P({"C:", "a.b", "log"}), true, Utf16(std::string(".b") + testsupport::Sep() + "log")},
      {u"a.b.log", true, u".log"},
      {u"", false, u"unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.path));
    std::u16string out = u"unchanged";
    EXPECT_EQ(ivra::GetExtension(c.path, out), c.ok);
    EXPECT_EQ(Utf8(out), Utf8(c.want));
  }
}

TEST(FileSystemHelpers, DateTimeStampComposition) {
  struct Case {
    platform::CivilTime time;
    const char* want;
  };
  const Case cases[] = {
      {{2024, 12, 14, 14, 5, 9, 0}, "12-14-2024 14-05-09"},
      {{2024, 3, 5, 9, 7, 3, 0}, "3-5-2024 09-07-03"},
      {{2025, 1, 1, 0, 0, 0, 0}, "1-1-2025 00-00-00"},
      {{2025, 1, 1, 23, 59, 59, 999}, "1-1-2025 23-59-59"},
      {{987, 1, 1, 0, 0, 0, 0}, "1-1-0987 00-00-00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::u16string out;
    ASSERT_TRUE(ivra::DateTimeStampFrom(c.time, out));
    EXPECT_EQ(Utf8(out), c.want);
  }
  std::u16string out = u"unchanged";
  EXPECT_FALSE(ivra::DateTimeStampFrom({2024, 13, 1, 0, 0, 0, 0}, out));
  EXPECT_EQ(out, u"unchanged");
}

TEST(FileSystemHelpers, DateTimeStampNowIsLocalTime) {
  platform::CivilTime before;
  platform::LocalNow(before);
  std::u16string stamp;
  ASSERT_TRUE(ivra::DateTimeStamp(stamp));
  platform::CivilTime after;
  platform::LocalNow(after);
  std::u16string a, b;
  ASSERT_TRUE(ivra::DateTimeStampFrom(before, a));
  ASSERT_TRUE(ivra::DateTimeStampFrom(after, b));
  EXPECT_TRUE(stamp == a || stamp == b) << Utf8(stamp);
}

TEST(FileSystemHelpers, Conversions) {
  std::u16string wide = u"unchanged";
  EXPECT_TRUE(ivra::Utf8ToWide(std::string(), wide));
  EXPECT_TRUE(wide.empty());

  std::string narrow;
  const std::u16string lone = {u'a', char16_t(0xD800), u'b'};
  EXPECT_TRUE(ivra::WideToUtf8(lone, narrow));
  EXPECT_EQ(narrow, "a\xEF\xBF\xBD" "b");

  EXPECT_TRUE(ivra::Utf8ToWide(std::string("\xC3\xA9t\xC3\xA9"), wide));
  EXPECT_EQ(wide, u"\u00E9t\u00E9");
  // Zero-terminated text: the conversion ends at the first NUL.
  EXPECT_TRUE(ivra::Utf8ToWide(std::string("ab\0cd", 5), wide));
  EXPECT_EQ(wide, u"ab");
}

TEST(FileSystemHelpers, NamedMutexSecondCreateOrOpenKeepsTheHandle) {
  ivra::NamedMutex mutex;
  EXPECT_FALSE(mutex.HasHandle());
  const std::u16string name = Utf16("ivra-helpers-" + std::to_string(platform::NowMs()) + ".log");
  ASSERT_TRUE(mutex.CreateOrOpen(name));
  EXPECT_TRUE(mutex.CreateOrOpen(u"another-name.log"));
  EXPECT_TRUE(mutex.HasHandle());
  EXPECT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);
  EXPECT_TRUE(mutex.Release());
}

}  // namespace
