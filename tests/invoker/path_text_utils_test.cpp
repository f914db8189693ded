// Tests of the invoker's path and text utilities: conversion, the two folders, existence, folder
// creation, bounded formatting, copying and appending.
#include "path_text_utils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "test_support.h"

namespace {

using invoker::kInsufficientBuffer;
using invoker::kInvalidParameter;
using invoker::kPathBufferSize;
using invoker::kResultOk;
using testsupport::Sep;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  // Each call saves the current value before overwriting it, so setting one name twice keeps two
  // records. For example, Set("TMP", "a") then Set("TMP", "b") saves the original value and then
  // "a"; the destructor restores "a" first and the original last.
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    testsupport::SetEnvVar(name, value);
  }
  // Restoring in reverse order of saving means the value saved first, which is the one from before
  // the test, is the one left in place.
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        testsupport::SetEnvVar(it->name, it->value);
      } else {
        testsupport::UnsetEnvVar(it->name);
      }
    }
  }

 private:
  // had tells an absent variable from one set to empty text: an absent one is unset again, not set
  // to "".
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  void Save(const std::string& name) {
    Saved s{name, false, {}};
    // GetEnv's result decides had; value is only used when had is true.
    s.had = platform::GetEnv(name, s.value);
    saved_.push_back(s);
  }
  std::vector<Saved> saved_;
};

// Points every variable through which a platform finds its temporary folder at `folder`.
void SetTempFolder(EnvGuard& env, const std::string& folder) {
  // Each platform reads a different one of these variables, so all three are pointed at the same
  // folder, and the guard restores each of them.
  for (const char* var : {"TMPDIR", "TMP", "TEMP"}) env.Set(var, folder);
}

// Points the Common Files folder at `folder`: POSIX reads $CommonProgramFiles; the Wine prefix of
// these tests reads the shell folder from ORVANE_TEST_COMMON_FILES (see CMakeLists.txt).
void SetCommonFilesFolder(EnvGuard& env, const std::string& folder) {
  // Both variables are set so that the same test works under POSIX and under the Wine prefix.
  env.Set("CommonProgramFiles", folder);
  env.Set("ORVANE_TEST_COMMON_FILES", folder);
}

// `base` + separator + a name of 'x' characters, `units` characters long in all (ASCII).
std::string PathOfLength(const std::string& base, std::size_t units) {
  // Lengths are counted in bytes, which equal UTF-16 units only while base is ASCII. For example,
  // base "/tmp/d" (6 bytes) with units 10 gives "/tmp/d/xxx".
  std::string path = base + Sep();
  path.append(units - path.size(), 'x');
  return path;
}

// Expected output for each unpaired surrogate in the UTF-16 to UTF-8 cases below.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TEST(PathTextUtilsTest, ConvertsUtf8ToUtf16ReplacingMalformedInput) {
  struct Case {
    const char* name;
    const char* input;
    std::u16string want;
  };
  const Case cases[] = {
      {"empty text gives an empty text", "", u""},
      {"ASCII", "C:\\Program Files", u"C:\\Program Files"},
      {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"\u00E9\u20AC\U0001F600"},
      {"truncated sequence", "a\xC3", u"a\uFFFD"},
      {"stray continuation byte", "\x80" "b", u"\uFFFD" "b"},
      {"invalid bytes", "\xFF\xFE", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller owns the returned text and releases it with std::free.
    char16_t* wide = invoker::toWideFromUtf8(c.input);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), c.want);
    std::free(wide);
  }
  // An encoded surrogate is never let through; how many U+FFFD stand for it differs between the
  // platforms' converters (Windows: two, maximal-subpart rule: three).
  char16_t* surrogate = invoker::toWideFromUtf8("\xED\xA0\x80");
  ASSERT_NE(surrogate, nullptr);
  EXPECT_FALSE(std::u16string(surrogate).empty());
  EXPECT_EQ(std::u16string(surrogate).find_first_not_of(u'\uFFFD'), std::u16string::npos);
  std::free(surrogate);
  // Null input gives null, not an empty text.
  EXPECT_EQ(invoker::toWideFromUtf8(nullptr), nullptr);
}

TEST(PathTextUtilsTest, ConvertsUtf16ToUtf8ReplacingUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string want;
  };
  const Case cases[] = {
      {"empty text gives an empty text", u"", ""},
      {"BMP text", u"Gr\u00FC\u00DFe \u20AC", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b",
       "a" + kReplacement + "b"},
      {"unpaired low surrogate at the end", std::u16string(u"a") + char16_t(0xDC00),
       "a" + kReplacement},
      {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
       kReplacement + kReplacement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* narrow = invoker::toUtf8FromWide(c.input.c_str());
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(std::string(narrow), c.want);
    std::free(narrow);
  }
  EXPECT_EQ(invoker::toUtf8FromWide(nullptr), nullptr);
}

class PathTextUtilsFolderTest : public testsupport::TempDirTest {};

TEST_F(PathTextUtilsFolderTest, TempFolderComesWithoutTrailingSeparatorAndWithinLimits) {
  const std::string twoByte = "\xC3\xA9";  // one UTF-16 unit, two UTF-8 bytes
  std::string nonAscii = dir() + Sep();
  while (nonAscii.size() < 300) nonAscii += twoByte;
  struct Case {
    const char* name;
    std::string variable;
    bool found;
    std::string want;  // when found
  };
  // The platform gives the folder with a trailing separator: the variable's length plus one unit
  // must stay within 259 units.
  const Case cases[] = {
      {"without trailing separator", dir(), true, dir()},
      {"with trailing separator", dir() + Sep(), true, dir()},
      {"258 units, 259 with the separator", PathOfLength(dir(), 258), true,
       PathOfLength(dir(), 258)},
      {"259 units, 260 with the separator", PathOfLength(dir(), 259), false, ""},
      {"260 units", PathOfLength(dir(), 260), false, ""},
      {"fits in units but not in 259 bytes: cut at 259 bytes", nonAscii, true,
       nonAscii.substr(0, 259)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    SetTempFolder(env, c.variable);
    // Filling with 'Q' lets one check see both writes past kPathBufferSize and whether a failure
    // leaves the buffer alone.
    char buffer[kPathBufferSize + 8];
    std::memset(buffer, 'Q', sizeof buffer);
    char* result = invoker::getTempFolder(buffer);
    if (c.found) {
      ASSERT_EQ(result, buffer);
      EXPECT_EQ(std::string(buffer), c.want);
    } else {
      EXPECT_EQ(result, nullptr);
      // On failure getTempFolder writes nothing at all, not even a terminator.
      EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'Q'))
          << "the buffer must stay untouched";
    }
    // The eight guard bytes past kPathBufferSize must survive in every case, found or not.
    EXPECT_EQ(std::string(buffer + kPathBufferSize, 8), std::string(8, 'Q'));
  }
}

TEST_F(PathTextUtilsFolderTest, CommonFilesFolderWithinLimits) {
  // 2-byte characters in components short enough for any file system.
  const std::string twoByte = "\xC3\xA9";
  std::string nonAscii = dir();
  for (int level = 0; level < 3; ++level) {
    nonAscii += Sep();
    // Each level is 120 bytes but 60 units; three levels put the folder past 259 bytes while
    // staying within 259 units.
    for (int i = 0; i < 60; ++i) nonAscii += twoByte;
  }
  struct Case {
    const char* name;
    std::string folder;
    bool found;
    std::string want;  // what the buffer holds afterwards
  };
  // Unlike the temporary folder, 259 units are accepted here, since no trailing separator is
  // added. A failure here can still leave cut text in the buffer.
  const Case cases[] = {
      {"ordinary folder", PathOf("Common Files"), true, PathOf("Common Files")},
      {"259 units", PathOfLength(dir(), 259), true, PathOfLength(dir(), 259)},
      {"260 units", PathOfLength(dir(), 260), false, ""},
      {"fits in units but not in 259 bytes: cut text, failure", nonAscii, false,
       nonAscii.substr(0, 259)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    SetCommonFilesFolder(env, c.folder);
    char buffer[kPathBufferSize + 8];
    // Zeroing the path part makes std::string(buffer) read "" when nothing is written, while 'Q'
    // marks the guard bytes.
    std::memset(buffer, 0, kPathBufferSize);
    std::memset(buffer + kPathBufferSize, 'Q', 8);
    char* result = invoker::getCommonFilesFolder(buffer);
    EXPECT_EQ(result, c.found ? buffer : nullptr);
    EXPECT_EQ(std::string(buffer), c.want);
    EXPECT_EQ(std::string(buffer + kPathBufferSize, 8), std::string(8, 'Q'));
    if (c.found) {
      EXPECT_TRUE(testsupport::IsDir(c.folder)) << "the folder is created when missing";
    }
  }
}

// Existence holds for files and folders alike, including a non-ASCII name; a null path is reported
// as missing rather than failing.
TEST_F(PathTextUtilsFolderTest, PathExistsForFilesAndFolders) {
  testsupport::WriteFile(PathOf("file.txt"), "x");
  testsupport::WriteFile(PathOf("\xC3\xBC" "ber.txt"), "x");
  ASSERT_TRUE(testsupport::MakeDir(PathOf("folder")));
  EXPECT_TRUE(invoker::pathExists(PathOf("file.txt").c_str()));
  EXPECT_TRUE(invoker::pathExists(PathOf("\xC3\xBC" "ber.txt").c_str()));
  EXPECT_TRUE(invoker::pathExists(PathOf("folder").c_str()));
  EXPECT_FALSE(invoker::pathExists(PathOf("missing").c_str()));
  EXPECT_FALSE(invoker::pathExists(nullptr));
}

// makeDirectory returns 0 only when it creates the folder; an existing folder or a missing parent
// gives -1, and parents are never created.
TEST_F(PathTextUtilsFolderTest, MakeDirectoryCreatesOneLevelOnly) {
  const std::string made = PathOf("made \xC3\xA9");
  EXPECT_EQ(invoker::makeDirectory(made.c_str()), 0);
  EXPECT_TRUE(testsupport::IsDir(made));
  EXPECT_EQ(invoker::makeDirectory(made.c_str()), -1) << "it exists already";

  const std::string parent = PathOf("missing");
  const std::string child = parent + Sep() + "child";
  EXPECT_EQ(invoker::makeDirectory(child.c_str()), -1);
  EXPECT_FALSE(testsupport::Exists(parent));
  EXPECT_FALSE(testsupport::Exists(child));

  // errno is cleared first so that the EINVAL checked below can only come from this call.
  errno = 0;
  EXPECT_EQ(invoker::makeDirectory(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(PathTextUtilsFolderTest, FailuresSetErrno) {
  // The run-time library's calls set errno on failure, as the header says (the shell's and the
  // kernel's calls on Windows do not).
  const std::string made = PathOf("made");
  ASSERT_EQ(invoker::makeDirectory(made.c_str()), 0);
  const std::string missing = PathOf("missing");
  const std::string orphan = missing + Sep() + "child";
  struct Case {
    const char* name;
    // Each case wraps its call in a function that returns true when the call failed, so one loop
    // can clear errno, run it and compare errno.
    std::function<bool()> fails;
    int want;
  };
  const Case cases[] = {
      {"pathExists of a missing name", [&] { return !invoker::pathExists(missing.c_str()); },
       ENOENT},
      {"makeDirectory of an existing folder",
       [&] { return invoker::makeDirectory(made.c_str()) == -1; }, EEXIST},
      {"makeDirectory without its parent",
       [&] { return invoker::makeDirectory(orphan.c_str()) == -1; }, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before every case so that a value left from an earlier case cannot satisfy the
    // check.
    errno = 0;
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(errno, c.want);
  }
}

// formatBounded takes a va_list, so this variadic wrapper builds one around the single call and
// ends it afterwards.
int Format(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = invoker::formatBounded(buffer, size, format, args);
  va_end(args);
  return result;
}

TEST(PathTextUtilsTest, FormatBoundedCutsAndReportsMinusOne) {
  const std::string long3000(3000, 'm');
  struct Case {
    const char* name;
    std::size_t size;
    std::string argument;
    int want;
    std::string text;
  };
  // "<abc> 7" is 7 bytes: size 8 holds it with its terminator and returns 7, while size 7 returns
  // -1 and keeps the first 6 bytes. A 3000-byte argument in 2048 bytes keeps "<" plus 2046 'm',
  // i.e. 2047 bytes.
  const Case cases[] = {
      {"fits", 2048, "abc", 7, "<abc> 7"},
      {"exactly size - 1 bytes", 8, "abc", 7, "<abc> 7"},
      {"one byte too many", 7, "abc", -1, "<abc> "},
      {"3000 bytes into 2048", 2048, long3000, -1, "<" + long3000.substr(0, 2046)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four guard bytes past size show that cutting never writes beyond the given size.
    std::vector<char> buffer(c.size + 4, 'Q');
    EXPECT_EQ(Format(buffer.data(), c.size, "<%s> %d", c.argument.c_str(), 7), c.want);
    EXPECT_EQ(std::string(buffer.data()), c.text);
    EXPECT_EQ(std::string(buffer.data() + c.size, 4), "QQQQ");
  }
}

TEST(PathTextUtilsTest, CopyBoundedCutsAtSizeMinusOne) {
  struct Case {
    const char* name;
    std::size_t size;
    const char* source;
    std::uint32_t want;
    std::string text;
  };
  // The copy is cut at size - 1 and always terminated; size 1 holds only the terminator, so "abc"
  // gives an empty text with kInsufficientBuffer.
  const Case cases[] = {
      {"fits", 8, "abc", kResultOk, "abc"},
      {"exactly size - 1", 4, "abc", kResultOk, "abc"},
      {"one too many", 3, "abc", kInsufficientBuffer, "ab"},
      {"size 1, empty source", 1, "", kResultOk, ""},
      {"size 1, text", 1, "abc", kInsufficientBuffer, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[16];
    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_EQ(invoker::copyBounded(buffer, c.size, c.source), c.want);
    EXPECT_EQ(std::string(buffer), c.text);
    // Every byte from size onward must keep its 'Q'.
    EXPECT_EQ(std::string(buffer + c.size, sizeof buffer - c.size),
              std::string(sizeof buffer - c.size, 'Q'));
  }
  char buffer[4] = {'Q', 'Q', 'Q', 'Q'};
  // Each invalid argument returns kInvalidParameter without writing, checked by the untouched
  // buffer below.
  EXPECT_EQ(invoker::copyBounded(buffer, 0, "abc"), kInvalidParameter);
  EXPECT_EQ(invoker::copyBounded(nullptr, 4, "abc"), kInvalidParameter);
  EXPECT_EQ(invoker::copyBounded(buffer, 4, nullptr), kInvalidParameter);
  EXPECT_EQ(std::string(buffer, 4), "QQQQ");
}

TEST(PathTextUtilsTest, AppendBoundedInPathBuffers) {
  struct Case {
    const char* name;
    std::size_t present;  // bytes of text already in the 260-byte buffer
    std::size_t added;    // bytes of the source
    std::uint32_t want;
    std::size_t length;  // text length afterwards
  };
  // A cut append still keeps what fits. For example, 21 bytes onto 250 adds 9, ending at 259 plus
  // the terminator, yet reports kInsufficientBuffer. An empty source onto a full buffer succeeds.
  const Case cases[] = {
      {"fits with room to spare", 200, 21, kResultOk, 221},
      {"ends at 259 bytes", 238, 21, kResultOk, 259},
      {"21 bytes onto 250: 9 added, cut", 250, 21, kInsufficientBuffer, 259},
      {"onto a full buffer", 259, 1, kInsufficientBuffer, 259},
      {"empty source onto a full buffer", 259, 0, kResultOk, 259},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[kPathBufferSize + 4];
    std::memset(buffer, 'Q', sizeof buffer);
    // The buffer holds present 'p' bytes and then a terminator; the 'Q' bytes after it catch stray
    // writes.
    std::memset(buffer, 'p', c.present);
    buffer[c.present] = '\0';
    const std::string source(c.added, 's');
    EXPECT_EQ(invoker::appendBounded(buffer, kPathBufferSize, source.c_str()), c.want);
    EXPECT_EQ(std::strlen(buffer), c.length);
    // The expected text is the old 'p' bytes followed by however many 's' bytes fit. For example,
    // 250 'p' followed by 9 's'.
    EXPECT_EQ(std::string(buffer), std::string(c.present, 'p') +
                                       std::string(c.length - c.present, 's'));
    EXPECT_EQ(std::string(buffer + kPathBufferSize, 4), "QQQQ");
  }
}

TEST(PathTextUtilsTest, AppendBoundedRefusesABufferWithoutTerminator) {
  char buffer[kPathBufferSize + 1];
  std::memset(buffer, 'p', kPathBufferSize);
  // There is no terminator within the first kPathBufferSize bytes, so appendBounded cannot know
  // where the text ends and must refuse.
  buffer[kPathBufferSize] = '\0';  // a terminator just past the size must not count
  const std::string before(buffer, sizeof buffer);
  EXPECT_EQ(invoker::appendBounded(buffer, kPathBufferSize, "more"), kInvalidParameter);
  // The refusal leaves every byte, the outside terminator included, as it was.
  EXPECT_EQ(std::string(buffer, sizeof buffer), before);
  // Size 0 leaves no room for any text and is refused as well.
  EXPECT_EQ(invoker::appendBounded(buffer, 0, "more"), kInvalidParameter);
}

}  // namespace
