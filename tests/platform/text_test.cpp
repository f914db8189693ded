// UTF-8/UTF-16 conversion and the bounded narrow and wide formatters.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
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

TEST(FormatNarrow, RefusesEveryFormOfWriteBack) {
  // Positional forms, flags, widths, precisions and every length modifier of the C libraries
  // (glibc, msvcrt, mingw-w64) around an 'n'. Each is refused before anything is formatted: the
  // sinks keep their values and the format text stands in.
  const char* const forms[] = {
      "A%1$nB", "%2$hn", "%3$hhn", "%1$ln", "%2$lln", "%1$jn", "%1$zn", "%1$Zn", "%1$tn",
      "%1$qn", "%1$Ln", "%1$-5n", "%1$05n", "%1$'n", "%1$In", "%1$.3n", "%1$*2$n",
      "%1$.*2$n", "%n", "% n", "%+n", "%#n", "%0n", "%'n", "%In", "%I5n", "%I32n", "%I64n",
      "%5n", "%.2n", "%hhn", "%w32n", "%wf16n", "ok %d then %2$n", "%% then %1$n",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    int sinks[3] = {7, 7, 7};
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(platform::FormatNarrow(buf, sizeof buf, form, &sinks[0], &sinks[1], &sinks[2]), -1);
    EXPECT_STREQ(buf, form);
    EXPECT_EQ(sinks[0], 7);
    EXPECT_EQ(sinks[1], 7);
    EXPECT_EQ(sinks[2], 7);
  }
  // Without any argument to write through (a crash once).
  char buf[16];
// A format mistake on purpose: the compiler warns about it, the formatter must survive it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  EXPECT_EQ(platform::FormatNarrow(buf, sizeof buf, "%2$hn"), -1);
#pragma GCC diagnostic pop
  EXPECT_STREQ(buf, "%2$hn");
  // Positional forms that only read are left to the C library (glibc takes the numbers, the
  // Windows run time prints the text as it stands).
  const char* const reading = "%2$s-%1$d";
  char want[16];
  const int wantLength = std::snprintf(want, sizeof want, reading, 5, "ab");
  EXPECT_EQ(platform::FormatNarrow(buf, sizeof buf, reading, 5, "ab"), wantLength);
  EXPECT_STREQ(buf, want);
  EXPECT_EQ(platform::FormatNarrow(buf, sizeof buf, "50%% nice"), 8);
  EXPECT_STREQ(buf, "50% nice");
}

TEST(FormatWide, PrecisionBoundsTheReadOfANarrowString) {
  // The argument holds exactly the bytes shown, no terminator: the precision must stop the read
  // (ASan sees any byte read past them).
  struct Case {
    const char16_t* format;
    std::string bytes;
    std::u16string want;
  };
  const Case cases[] = {
      {u"%.3S", "abc", u"abc"},
      {u"%.3hs", "abc", u"abc"},
      {u"[%5.2S]", "ab", u"[   ab]"},
      {u"%.2S", "x\xC3\xA9", u"x\u00E9"},          // a two-byte character is read whole
      {u"%.1S", "\xE2\x82\xAC", u"\u20AC"},
      {u"%.2S", "a\xFF", u"a\uFFFD"},               // a malformed byte is one unit
      {u"%.2S", "a\xE2\x82z", u"a\uFFFD"},          // as is a cut sequence
      {u"%.0S", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::unique_ptr<char[]> text(new char[c.bytes.size() + (c.bytes.empty() ? 1 : 0)]);
    std::memcpy(text.get(), c.bytes.data(), c.bytes.size());
    char16_t buf[32];
    EXPECT_EQ(platform::FormatWide(buf, 32, c.format, text.get()),
              static_cast<int>(c.want.size()));
    EXPECT_EQ(std::u16string(buf), c.want);
  }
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
