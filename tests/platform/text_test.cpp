// UTF-8/UTF-16 conversion and the bounded narrow and wide formatters.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/text.h"

namespace {

TEST(TextConversion, ValidTextRoundTripsExactly) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"orvanelumo.log", u"orvanelumo.log"},
      {"C:\\Programme\\Gemeinsame Dateien\\\xC3\xA4\xC3\xB6\xC3\xBC", u"C:\\Programme\\Gemeinsame Dateien\\äöü"},
      {"\xE2\x82\xAC 100", u"€ 100"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xEF\xBF\xBD", u"\uFFFD"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(TextConversion, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string want;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},                    // lone continuation byte
      {"a\xC3", u"a\uFFFD"},                      // cut two-byte sequence at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong form of '/'
      {"\xF5\x80", u"\uFFFD\uFFFD"},              // beyond U+10FFFF
      {"\xE2\x82x", u"\uFFFDx"},                  // cut three-byte sequence, one replacement
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.want);
  }
}

// How many U+FFFD stand for an encoded surrogate differs between conversions (Windows' own gives
// fewer than one per byte); that only replacement characters come out is what matters.
TEST(TextConversion, EncodedSurrogateGivesOnlyReplacementCharacters) {
  const std::u16string out = platform::Utf8ToUtf16("\xED\xA0\x80");
  ASSERT_FALSE(out.empty());
  for (char16_t c : out) EXPECT_EQ(c, 0xFFFD);
}

TEST(TextConversion, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::u16string lone_high = {u'a', char16_t(0xD800), u'b'};
  const std::u16string lone_low = {char16_t(0xDC00)};
  const std::u16string high_at_end = {u'x', char16_t(0xDBFF)};
  EXPECT_EQ(platform::Utf16ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(platform::Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
  EXPECT_EQ(platform::Utf16ToUtf8(high_at_end), "x\xEF\xBF\xBD");
}

TEST(FormatNarrow, FormatsCutsAndAlwaysTerminates) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(platform::FormatNarrow(buf, sizeof buf, "%d-%s", 42, "ab"), 5);
  EXPECT_STREQ(buf, "42-ab");
  EXPECT_EQ(platform::FormatNarrow(buf, sizeof buf, "%s", "0123456789"), -1);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(platform::FormatNarrow(buf, 1, "%s", "abc"), -1);
  EXPECT_STREQ(buf, "");
}

TEST(FormatNarrow, RefusesWriteBackConversionAndKeepsTheText) {
  char buf[64];
  int sink = 7;
  EXPECT_EQ(platform::FormatNarrow(buf, sizeof buf, "count%n here", &sink), -1);
  EXPECT_STREQ(buf, "count%n here");
  EXPECT_EQ(sink, 7);
  EXPECT_EQ(platform::FormatNarrow(buf, sizeof buf, "100%% sure"), 9);
  EXPECT_STREQ(buf, "100% sure");
}

TEST(FormatWide, ConversionsOfAWideFormat) {
  char16_t buf[128];
  EXPECT_GE(platform::FormatWide(buf, 128, u"[%d|%5d|%-4d|%03d]", -7, 42, 1, 5), 0);
  EXPECT_EQ(std::u16string(buf), u"[-7|   42|1   |005]");
  EXPECT_GE(platform::FormatWide(buf, 128, u"%s/%ls/%hs/%S", u"wide", u"äh", "n\xC3\xA4", "x"), 0);
  EXPECT_EQ(std::u16string(buf), u"wide/äh/nä/x");
  EXPECT_GE(platform::FormatWide(buf, 128, u"%x %X %o %u %lld", 255u, 255u, 8u, 4000000000u, -5ll), 0);
  EXPECT_EQ(std::u16string(buf), u"ff FF 10 4000000000 -5");
  EXPECT_GE(platform::FormatWide(buf, 128, u"%.2f|%c|%%|%.3s|%*d", 3.14159, u'é', u"abcdef", 4, 7), 0);
  EXPECT_EQ(std::u16string(buf), u"3.14|é|%|abc|   7");
  EXPECT_GE(platform::FormatWide(buf, 128, u"%s and %hs", static_cast<const char16_t*>(nullptr),
                                 static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(std::u16string(buf), u"(null) and (null)");
}

TEST(FormatWide, WriteBackAndUnknownConversionsAreLiteral) {
  char16_t buf[64];
  EXPECT_EQ(platform::FormatWide(buf, 64, u"a%nb%qc%d", 9), 8);
  EXPECT_EQ(std::u16string(buf), u"a%nb%qc9");
}

TEST(FormatWide, StarWidthsOfAnySizeAreSafe) {
  char16_t buf[8];
  EXPECT_EQ(platform::FormatWide(buf, 8, u"%*d|", -3, 7), 4);
  EXPECT_EQ(std::u16string(buf), u"7  |");
  EXPECT_EQ(platform::FormatWide(buf, 8, u"%*d", INT_MIN, 7), -1);
  EXPECT_EQ(std::u16string(buf), u"7      ");
  EXPECT_EQ(platform::FormatWide(buf, 8, u"%.*s", INT_MAX, u"abc"), 3);
}

TEST(FormatWide, CutsAtCountMinusOne) {
  char16_t buf[5];
  EXPECT_EQ(platform::FormatWide(buf, 5, u"%s", u"abcdefgh"), -1);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(platform::FormatWide(buf, 5, u"abcd"), 4);
  EXPECT_EQ(std::u16string(buf), u"abcd");
}

}  // namespace
