// The shell's path rules for both separator styles, as pure functions.
#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"
#include "test_support.h"

namespace {

using platform::PathStyle;
constexpr PathStyle kWin = PathStyle::kWindows;
constexpr PathStyle kPosix = PathStyle::kPosix;

std::string U8(const std::u16string& s) { return testsupport::Utf8(s); }

TEST(PathAppend, JoinsWithOneSeparator) {
  struct Case {
    PathStyle style;
    std::u16string path, more, want;
  } cases[] = {
      {kWin, u"C:\\Temp\\", u"orvanelumo.log", u"C:\\Temp\\orvanelumo.log"},
      {kWin, u"C:\\Temp", u"kel.trace", u"C:\\Temp\\kel.trace"},
      {kWin, u"C:\\Temp", u"\\kel.trace", u"C:\\Temp\\kel.trace"},
      {kWin, u"", u"a.log", u"a.log"},
      {kWin, u"C:\\Temp", u"D:\\x", u"D:\\x"},
      {kPosix, u"/tmp/", u"orvanelumo.log", u"/tmp/orvanelumo.log"},
      {kPosix, u"/tmp", u"kel.trace", u"/tmp/kel.trace"},
      {kPosix, u"/tmp", u"//a", u"/tmp/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.path) + " + " + U8(c.more));
    std::u16string p = c.path;
    EXPECT_TRUE(platform::PathAppend(p, c.more, c.style));
    EXPECT_EQ(p, c.want);
  }
}

TEST(PathAppend, ResultMustFitWithItsTerminator) {
  for (PathStyle style : {kWin, kPosix}) {
    const char16_t sep = platform::PathSeparator(style);
    std::u16string base(250, u'a');
    // 250 + 1 + 8 = 259 units fit; one more does not.
    std::u16string p = base;
    EXPECT_TRUE(platform::PathAppend(p, u"12345678", style));
    EXPECT_EQ(p.size(), 259u);
    EXPECT_EQ(p[250], sep);
    p = base;
    EXPECT_FALSE(platform::PathAppend(p, u"123456789", style));
    EXPECT_EQ(p, base);
    std::u16string too_long(260, u'a');
    p = too_long;
    EXPECT_FALSE(platform::PathAppend(p, u"b", style));
    EXPECT_EQ(p, too_long);
  }
}

TEST(PathExtension, FindRemoveAddRename) {
  struct Case {
    PathStyle style;
    std::u16string path, removed, renamed_trace;
  } cases[] = {
      {kWin, u"orvanelumo.log", u"orvanelumo", u"orvanelumo.trace"},
      {kWin, u"C:\\Temp\\orvanelumo.log", u"C:\\Temp\\orvanelumo", u"C:\\Temp\\orvanelumo.trace"},
      {kWin, u"C:\\Temp\\log", u"C:\\Temp\\log", u"C:\\Temp\\log.trace"},
      {kWin, u"C:\\a.b\\log", u"C:\\a.b\\log", u"C:\\a.b\\log.trace"},
      {kWin, u"a.b.log", u"a.b", u"a.b.trace"},
      {kWin, u"a.b c", u"a.b c", u"a.b c.trace"},  // a blank after the dot: no extension
      {kPosix, u"/tmp/orvanelumo.log", u"/tmp/orvanelumo", u"/tmp/orvanelumo.trace"},
      {kPosix, u"/a.b/log", u"/a.b/log", u"/a.b/log.trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.path));
    std::u16string p = c.path;
    EXPECT_TRUE(platform::PathRemoveExtension(p, c.style));
    EXPECT_EQ(p, c.removed);
    p = c.path;
    EXPECT_TRUE(platform::PathRenameExtension(p, u".trace", c.style));
    EXPECT_EQ(p, c.renamed_trace);
  }
  std::u16string stamped = u"C:\\Temp\\orvanelumo 12-14-2024 14-05-09";
  EXPECT_TRUE(platform::PathAddExtension(stamped, u".log", kWin));
  EXPECT_EQ(stamped, u"C:\\Temp\\orvanelumo 12-14-2024 14-05-09.log");
  EXPECT_FALSE(platform::PathAddExtension(stamped, u".txt", kWin));  // has one already
  std::u16string bare = u"C:\\Temp\\log 12-14-2024 14-05-09";
  EXPECT_TRUE(platform::PathAddExtension(bare, u"", kWin));
  EXPECT_EQ(bare, u"C:\\Temp\\log 12-14-2024 14-05-09");
  std::u16string full(255, u'a');
  EXPECT_FALSE(platform::PathRenameExtension(full, u".trace", kWin));
  EXPECT_EQ(full.size(), 255u);
}

TEST(PathRemoveFileSpec, StripsTheLastComponent) {
  struct Case {
    PathStyle style;
    std::u16string path, want;
    bool changed;
  } cases[] = {
      {kWin, u"C:\\Temp\\kel.trace", u"C:\\Temp", true},
      {kWin, u"C:\\kel.trace", u"C:\\", true},
      {kWin, u"C:\\", u"C:\\", false},
      {kWin, u"\\a", u"\\", true},
      {kWin, u"a", u"", true},
      {kWin, u"a\\b\\", u"a\\b", true},
      {kWin, u"", u"", false},
      {kPosix, u"/tmp/kel.trace", u"/tmp", true},
      {kPosix, u"/kel.trace", u"/", true},
      {kPosix, u"/", u"/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.path));
    std::u16string p = c.path;
    EXPECT_EQ(platform::PathRemoveFileSpec(p, c.style), c.changed);
    EXPECT_EQ(p, c.want);
  }
}

TEST(PathFindFileName, LastComponent) {
  struct Case {
    PathStyle style;
    std::u16string path, want;
  } cases[] = {
      {kWin, u"C:\\Temp\\orvanelumo.log", u"orvanelumo.log"},
      {kWin, u"C:\\Temp\\", u"Temp\\"},
      {kWin, u"C:name", u"name"},
      {kWin, u"name", u"name"},
      {kPosix, u"/tmp/orvanelumo.log", u"orvanelumo.log"},
      {kPosix, u"a:b", u"a:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.path));
    EXPECT_EQ(std::u16string(platform::PathFindFileName(c.path, c.style)), c.want);
  }
}

TEST(PathIsFileSpec, NoSeparatorAndNoColon) {
  EXPECT_TRUE(platform::PathIsFileSpec(u"orvanelumo.log", kWin));
  EXPECT_TRUE(platform::PathIsFileSpec(u"a/b", kWin));
  EXPECT_FALSE(platform::PathIsFileSpec(u"a\\b", kWin));
  EXPECT_FALSE(platform::PathIsFileSpec(u"C:a", kWin));
  EXPECT_FALSE(platform::PathIsFileSpec(u"a/b", kPosix));
  EXPECT_TRUE(platform::PathIsFileSpec(u"a\\b", kPosix));
  EXPECT_FALSE(platform::PathIsFileSpec(u"a:b", kPosix));
}

}  // namespace
