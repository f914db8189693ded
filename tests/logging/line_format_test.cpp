// The line format: the example line byte for byte, level names, redaction, stamps, conversion.
#include <gtest/gtest.h>

#include <string>

#include "ivra/line_format.h"
#include "test_support.h"

namespace {

using ivra::LineBuffer;
using ivra::LineFields;

const char kExampleLine[] =
    "12/14/24 14:05:09:007 | [INFO] |  |  |  | OrvaneLumoInvokerUtilityHelper |  |  | 5128 | "
    "OrvaneLumoInvokerUtility : inside getLatestLumoApplication";

// UTF-16LE bytes of ASCII text.
std::string Utf16LeBytes(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string ExampleStamp() {
  char stamp[ivra::kTimeStampCapacity];
  std::size_t n = ivra::FormatTimeStamp({2024, 12, 14, 14, 5, 9, 0}, 7, stamp);
  return std::string(stamp, n);
}

LineFields ExampleFields(const std::string& stamp, int level = 30) {
  LineFields f;
  f.timeStamp = stamp;
  f.level = level;
  f.context1 = u"";
  f.context2 = u"";
  f.context3 = u"";
  f.sourceName = u"OrvaneLumoInvokerUtilityHelper";
  f.threadId = "5128";
  return f;
}

TEST(LineFormat, ExampleLineInBothEncodingsAndBothEntryKinds) {
  const std::string stamp = ExampleStamp();
  ASSERT_EQ(stamp, "12/14/24 14:05:09:007");
  ASSERT_EQ(sizeof kExampleLine - 1, 146u);

  LineBuffer utf8(ivra::kEncodingUtf8);
  ivra::BuildLine(utf8, ExampleFields(stamp), "", "",
                  "OrvaneLumoInvokerUtility : inside getLatestLumoApplication");
  utf8.AppendLineEnd();
  EXPECT_EQ(utf8.bytes(), std::string(kExampleLine) + "\r\n");
  EXPECT_EQ(utf8.size(), 148u);
  EXPECT_EQ(utf8.bytes().substr(0, 35),
            "\x31\x32\x2F\x31\x34\x2F\x32\x34\x20\x31\x34\x3A\x30\x35\x3A\x30\x39\x3A\x30\x30\x37"
            "\x20\x7C\x20\x5B\x49\x4E\x46\x4F\x5D\x20\x7C\x20\x20\x7C");

  LineBuffer utf16(ivra::kEncodingUtf16);
  ivra::BuildLine(utf16, ExampleFields(stamp), u"", u"",
                  u"OrvaneLumoInvokerUtility : inside getLatestLumoApplication");
  utf16.AppendLineEnd();
  EXPECT_EQ(utf16.size(), 296u);
  EXPECT_EQ(utf16.bytes(), Utf16LeBytes(std::string(kExampleLine) + "\r\n"));

  // A narrow entry in a UTF-16 file and a wide one in a UTF-8 file give the same bytes.
  LineBuffer mixed(ivra::kEncodingUtf16);
  ivra::BuildLine(mixed, ExampleFields(stamp), nullptr, nullptr,
                  "OrvaneLumoInvokerUtility : inside getLatestLumoApplication");
  mixed.AppendLineEnd();
  EXPECT_EQ(mixed.bytes(), utf16.bytes());
  mixed.Reset(ivra::kEncodingUtf8);
  ivra::BuildLine(mixed, ExampleFields(stamp), static_cast<const char16_t*>(nullptr), nullptr,
                  u"OrvaneLumoInvokerUtility : inside getLatestLumoApplication");
  mixed.AppendLineEnd();
  EXPECT_EQ(mixed.bytes(), utf8.bytes());
}

TEST(LineFormat, FieldsInOrderAndUnescaped) {
  LineFields f;
  f.timeStamp = "01/02/03 04:05:06:000";
  f.level = 50;
  f.context1 = u"c1";
  f.context2 = u"c | 2";
  f.context3 = nullptr;
  f.sourceName = u"src";
  f.threadId = "7";
  LineBuffer line(ivra::kEncodingUtf8);
  ivra::BuildLine(line, f, "t1", "t2", "two\r\nlines");
  EXPECT_EQ(line.bytes(), "01/02/03 04:05:06:000 | [ERROR] | c1 | c | 2 |  | src | t1 | t2 | 7 | "
                          "two\r\nlines");
}

TEST(LineFormat, KeptMiddleGivesTheSameBytes) {
  // A sequence of entries where each differs from the one before in one input; the same buffer
  // is reused for changing text, as a logger's source name is.
  std::u16string source = u"First";
  std::string tag = "t";
  struct Step {
    int level;
    const char16_t* context1;
    const char* source;
    const char* tag;
    const char* threadId;
    const char* message;
    int encoding;
  };
  const Step steps[] = {
      {30, nullptr, "First", "t", "1", "m", 0},
      {30, nullptr, "First", "t", "1", "m again", 0},
      {30, nullptr, "Other", "t", "1", "m", 0},         // same address, new text
      {30, nullptr, "Oth", "t", "1", "m", 0},           // a prefix of the kept text
      {30, nullptr, "Other!", "t", "1", "m", 0},        // longer
      {40, nullptr, "Other!", "t", "1", "m", 0},
      {40, u"c1", "Other!", "t", "1", "m", 0},
      {40, u"c1", "Other!", "", "1", "m", 0},
      {40, u"c1", "Other!", "", "22", "m", 0},
      {40, u"c1", "Other!", "", "22", "m", 1},
      {30, u"c1", "Other!", "", "22", "eyJa.eyJb", 1},  // shown at 40: same middle as before
      {30, u"c1", "\xC3\xA9", "\xFF", "22", "m", 0},
  };
  ivra::LineMiddleCache narrowCache;
  ivra::LineMiddleCache wideCache;
  ivra::LineBuffer cached;
  ivra::LineBuffer plain;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.source + std::string(" ") + step.message);
    source = testsupport::Utf16(step.source);
    tag = step.tag;
    LineFields f;
    f.timeStamp = "s";
    f.level = step.level;
    f.context1 = step.context1;
    f.sourceName = source.c_str();
    f.threadId = step.threadId;
    for (bool wide : {false, true}) {
      cached.Reset(step.encoding);
      plain.Reset(step.encoding);
      if (wide) {
        const std::u16string wideTag = testsupport::Utf16(tag);
        const std::u16string message = testsupport::Utf16(step.message);
        ivra::BuildLine(cached, wideCache, f, wideTag.c_str(), nullptr, message);
        ivra::BuildLine(plain, f, wideTag.c_str(), nullptr, message);
      } else {
        ivra::BuildLine(cached, narrowCache, f, tag.c_str(), nullptr, step.message);
        ivra::BuildLine(plain, f, tag.c_str(), nullptr, step.message);
      }
      EXPECT_EQ(cached.bytes(), plain.bytes()) << (wide ? "wide" : "narrow");
    }
  }
}

TEST(LineFormat, KeptMiddleSeesEveryChangedUnitOfTextsInReusedMemory) {
  // The kept middle is compared unit by unit in blocks, short texts a word at a time: a change at
  // any place of a text of any length, in memory the caller reuses, gives a new middle.
  std::u16string source;
  std::string threadId;
  std::u16string separator;
  ivra::LineMiddleCache cache;
  LineBuffer cached(ivra::kEncodingUtf8);
  LineBuffer plain(ivra::kEncodingUtf8);
  const auto check = [&](const std::string& what) {
    SCOPED_TRACE(what);
    LineFields f;
    f.timeStamp = "s";
    f.level = 30;
    f.sourceName = source.c_str();
    f.threadId = threadId;
    f.separator = separator;
    cached.Reset(ivra::kEncodingUtf8);
    plain.Reset(ivra::kEncodingUtf8);
    ivra::BuildLine(cached, cache, f, "", "", "m");
    ivra::BuildLine(plain, f, "", "", "m");
    ASSERT_EQ(cached.bytes(), plain.bytes());
  };
  source.reserve(64);  // the same memory throughout
  threadId = "1";
  separator = u" | ";
  for (std::size_t length = 0; length <= 20; ++length) {
    const std::u16string base = std::u16string(length, u'a');
    for (std::size_t at = 0; at <= length; ++at) {
      source = base;
      check("source of " + std::to_string(length));
      if (at < length) {
        source[at] = u'b';  // one unit changed
      } else {
        source += u'a';  // one unit longer
      }
      check("source of " + std::to_string(length) + " changed at " + std::to_string(at));
      source = base.substr(0, at);  // a prefix
      check("source cut to " + std::to_string(at));
    }
  }
  source = u"src";
  for (std::size_t length = 1; length <= 12; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      threadId = std::string(length, '1');
      check("thread id of " + std::to_string(length));
      threadId[at] = '2';
      check("thread id of " + std::to_string(length) + " changed at " + std::to_string(at));
    }
    separator = std::u16string(length, u'|');
    check("separator of " + std::to_string(length));
    separator[length - 1] = u'!';
    check("separator of " + std::to_string(length) + " changed at its end");
  }
}

TEST(LineFormat, NarrowMessagesCopiedAsTheyAreOnlyWhenNothingNeedsLookingAt) {
  // A narrow ASCII message without a 'J' goes into a UTF-8 line as it is; a 'J' (the token
  // search), a token or a non-ASCII byte at any place, in texts around the word sizes, takes the
  // full path. The line must equal the one of the same message given as wide text.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (const char* other : {"", "J", "\xC3\xA9", "\xFF", "eyJa.eyJb"}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text;
        std::u16string wide;
        for (std::size_t i = 0; i <= length; ++i) {
          if (i == at) {
            text += other;
            wide += other[0] == '\xFF'   ? std::u16string(u"\uFFFD")
                    : other[0] == '\xC3' ? std::u16string(u"\u00E9")
                                         : testsupport::Utf16(other);
          }
          if (i == length) break;
          text += static_cast<char>('a' + i % 26);
          wide += static_cast<char16_t>('a' + i % 26);
        }
        SCOPED_TRACE(testing::PrintToString(text));
        LineFields f;
        f.timeStamp = "s";
        f.level = 30;
        f.threadId = "1";
        LineBuffer narrow(ivra::kEncodingUtf8);
        ivra::BuildLine(narrow, f, "", "", text);
        LineBuffer reference(ivra::kEncodingUtf8);
        ivra::BuildLine(reference, f, u"", u"", wide);
        ASSERT_EQ(narrow.bytes(), reference.bytes());
        if (*other == '\0') break;
      }
    }
  }
}

TEST(LineFormat, LevelNames) {
  struct Case {
    int level;
    const char16_t* name;
  };
  const Case cases[] = {{10, u"TRACE"}, {20, u"DEBUG"}, {30, u"INFO"}, {40, u"WARN"},
                        {50, u"ERROR"}, {60, u"FATAL"}, {70, u"NONE"}, {35, u"ALL"},
                        {0, u"ALL"},    {-1, u"ALL"},   {71, u"ALL"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(ivra::LevelName(c.level), c.name);
  }
}

TEST(LineFormat, Redaction) {
  struct Case {
    const char* message;
    bool redacted;
  };
  const Case cases[] = {
      {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig", true},
      {"eyJ then later x.eyJ", true},
      {"eyJ.eyJ", true},
      {"a .eyJ b", false},  // the only ".eyJ" is the dot before the first "eyJ"
      {"eyJ and nothing after", false},
      {"EYJabc.EYJdef", false},
      {"eyj.eyj", false},
      {"x.eyJ.eyJ", true},  // the second ".eyJ" follows the first "eyJ"
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string msg = c.message;
    std::u16string wide = testsupport::Utf16(msg);
    EXPECT_EQ(ivra::ContainsAccessToken(std::string_view(msg)), c.redacted);
    EXPECT_EQ(ivra::ContainsAccessToken(std::u16string_view(wide)), c.redacted);

    LineFields f;
    f.timeStamp = "s";
    f.level = 30;
    f.threadId = "1";
    LineBuffer line(ivra::kEncodingUtf8);
    ivra::BuildLine(line, f, "", "", msg);
    std::string want = c.redacted ? "s | [WARN] |  |  |  |  |  |  | 1 | Found access/device token. "
                                    "Log skipped."
                                  : "s | [INFO] |  |  |  |  |  |  | 1 | " + msg;
    EXPECT_EQ(line.bytes(), want);
  }
}

TEST(LineFormat, TimeStamps) {
  struct Case {
    platform::CivilTime time;
    std::uint32_t ms;
    const char* want;
  };
  const Case cases[] = {
      {{2023, 11, 14, 22, 13, 20, 0}, 123, "11/14/23 22:13:20:123"},
      {{2024, 12, 14, 14, 5, 9, 0}, 7, "12/14/24 14:05:09:007"},
      {{2000, 1, 1, 0, 0, 0, 0}, 0, "01/01/00 00:00:00:000"},
      {{1999, 12, 31, 23, 59, 60, 0}, 999, "12/31/99 23:59:60:999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    char out[ivra::kTimeStampCapacity];
    std::size_t n = ivra::FormatTimeStamp(c.time, c.ms, out);
    EXPECT_EQ(std::string(out, n), c.want);
    EXPECT_EQ(out[n], '\0');
  }
  char out[ivra::kTimeStampCapacity];
  EXPECT_EQ(std::string(out, ivra::FormatTimeStamp({2024, 1, 2, 3, 4, 5, 0}, 12345, out)),
            "01/02/24 03:04:05:12345");
}

TEST(LineFormat, ThreadIds) {
  struct Case {
    std::uint32_t id;
    const char* want;
  };
  const Case cases[] = {{0, "0"}, {5128, "5128"}, {4294967295u, "4294967295"}, {10, "10"}};
  for (const Case& c : cases) {
    char out[10];
    EXPECT_EQ(std::string(out, ivra::FormatThreadId(c.id, out)), c.want);
  }
}

TEST(LineFormat, MalformedTextBecomesReplacementCharacters) {
  // Each maximal ill-formed part becomes one U+FFFD (EF BF BD), in either output encoding.
  struct Case {
    std::string in;
    std::u16string want;
  };
  const Case cases[] = {
      {"plain", u"plain"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC3(", u"\uFFFD("},
      {"\xE2\x82", u"\uFFFD"},            // cut sequence at the end
      {"\xE2\x82x", u"\uFFFDx"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\x80\x80", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    LineBuffer wide(ivra::kEncodingUtf16);
    wide.AppendUtf8(c.in);
    std::u16string got(wide.size() / 2, u'\0');
    for (std::size_t i = 0; i < got.size(); ++i) {
      got[i] = static_cast<char16_t>(wide.data()[2 * i] | (wide.data()[2 * i + 1] << 8));
    }
    EXPECT_EQ(got, c.want);

    LineBuffer narrow(ivra::kEncodingUtf8);
    narrow.AppendUtf8(c.in);
    LineBuffer reference(ivra::kEncodingUtf8);
    reference.AppendWide(c.want);
    EXPECT_EQ(narrow.bytes(), reference.bytes());
  }
  LineBuffer lone(ivra::kEncodingUtf8);
  lone.AppendWide(std::u16string{u'x', char16_t(0xDC00), char16_t(0xD800)});
  EXPECT_EQ(lone.bytes(), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(LineFormat, Utf16OutputKeepsUnpairedSurrogatesOnlyUtf8ReplacesThem) {
  // A UTF-16 file holds the text's units as they are; the conversion to UTF-8 alone replaces an
  // unpaired surrogate with U+FFFD. In the message and in the (cached) middle of the line alike.
  const std::u16string source = {u'S', char16_t(0xDC00)};
  const std::u16string message = {char16_t(0xD800), u'm', char16_t(0xD83D), char16_t(0xDE00),
                                  char16_t(0xDBFF)};
  LineFields f;
  f.timeStamp = "t";
  f.level = 30;
  f.sourceName = source.c_str();
  f.threadId = "1";
  const std::u16string raw = u"t | [INFO] |  |  |  | " + source + u" |  |  | 1 | " + message;
  std::string le;
  for (char16_t u : raw) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
  }
  struct Case {
    const char* name;
    int encoding;
    bool cached;
    std::string want;
  };
  const Case cases[] = {
      {"UTF-16", ivra::kEncodingUtf16, false, le},
      {"UTF-16, kept middle", ivra::kEncodingUtf16, true, le},
      {"UTF-8", ivra::kEncodingUtf8, false,
       "t | [INFO] |  |  |  | S\xEF\xBF\xBD |  |  | 1 | \xEF\xBF\xBDm\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"UTF-8, kept middle", ivra::kEncodingUtf8, true,
       "t | [INFO] |  |  |  | S\xEF\xBF\xBD |  |  | 1 | \xEF\xBF\xBDm\xF0\x9F\x98\x80\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineBuffer line(c.encoding);
    ivra::LineMiddleCache cache;
    for (int round = 0; round < 2; ++round) {  // the second line takes the kept middle
      line.Reset(c.encoding);
      if (c.cached) {
        ivra::BuildLine(line, cache, f, u"", u"", message);
      } else {
        ivra::BuildLine(line, f, u"", u"", message);
      }
      EXPECT_EQ(line.bytes(), c.want);
    }
  }
  LineBuffer loneWide(ivra::kEncodingUtf16);
  loneWide.AppendWide(std::u16string{char16_t(0xD800), u'y', char16_t(0xD83D), char16_t(0xDE00)});
  EXPECT_EQ(loneWide.bytes(), std::string("\x00\xD8" "y\0" "\x3D\xD8\x00\xDE", 8));
}

TEST(LineFormat, NarrowTextIsCopiedWhateverTheLengthAndThePlaceOfItsOtherCharacters) {
  // The ASCII runs are copied a word at a time: every length around the word sizes, with a
  // two-byte character, a malformed byte or nothing else at every place.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (const char* other : {"", "\xC3\xA9", "\xFF"}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text;
        std::u16string wide;
        for (std::size_t i = 0; i <= length; ++i) {
          if (i == at) {
            text += other;
            if (*other != '\0') wide += other[0] == '\xFF' ? u'\uFFFD' : u'\u00E9';
          }
          if (i == length) break;
          text += static_cast<char>('a' + i % 26);
          wide += static_cast<char16_t>('a' + i % 26);
        }
        SCOPED_TRACE(testing::PrintToString(text));
        LineBuffer narrow(ivra::kEncodingUtf8);
        narrow.AppendAscii("<");
        narrow.AppendUtf8(text);
        narrow.AppendAscii(">");
        LineBuffer reference(ivra::kEncodingUtf8);
        reference.AppendAscii("<");
        reference.AppendWide(wide);
        reference.AppendAscii(">");
        ASSERT_EQ(narrow.bytes(), reference.bytes());
        if (*other == '\0') break;
      }
    }
  }
}

TEST(LineFormat, LongLinesGrowTheBuffer) {
  LineBuffer line(ivra::kEncodingUtf16);
  std::u16string text(10000, u'x');
  for (int round = 0; round < 2; ++round) {
    line.Reset(ivra::kEncodingUtf16);
    line.AppendWide(text);
    line.AppendAscii("ab");
    ASSERT_EQ(line.size(), 20004u);
    EXPECT_EQ(line.data()[19999], 0);
    EXPECT_EQ(line.data()[20002], 'b');
  }
}

}  // namespace
