// The default file target: the line in the file, marks, moving aside, the size limit, filtering
// and bad input.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ivra/file_system_helpers.h"
#include "ivra/log_target_default.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "test_support.h"

#ifdef _WIN32
#include "win_include.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

constexpr char kBomUtf8[] = "\xEF\xBB\xBF";
const std::string kBomUtf16("\xFF\xFE", 2);

// ASCII or UTF-8 text as UTF-16LE bytes.
std::string Le(const std::string& utf8) {
  std::string out;
  for (char16_t u : Utf16(utf8)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// UTF-16LE bytes back to UTF-8 text.
std::string FromLe(const std::string& bytes) {
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return Utf8(wide);
}

// The lines of a UTF-8 text (after any mark), without their CR LF; a last part without CR LF is
// returned as it is.
std::vector<std::string> Lines(std::string text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

// The message field of a line: the text after the ninth separator.
std::string MessageOf(const std::string& line) {
  std::size_t pos = 0;
  for (int i = 0; i < 9; ++i) {
    pos = line.find(" | ", pos);
    if (pos == std::string::npos) return "<no message>";
    pos += 3;
  }
  return line.substr(pos);
}

std::string ThreadIdText() { return std::to_string(platform::CurrentThreadId()); }

void WriteNarrow(ivra::LogTargetDefault& target, int level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  target.WriteEntry(level, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, format, &args, 0);
  va_end(args);
}

void WriteWide(ivra::LogTargetDefault& target, int level, const char16_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  target.WriteEntry(level, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, format, &args, 0);
  va_end(args);
}

void WritePlain(ivra::LogTargetDefault& target, const char* text, std::uint64_t timeMs = 0) {
  target.WriteEntry(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text, nullptr,
                    timeMs);
}

class DefaultTargetTest : public testsupport::TempDirTest {
 protected:
  // A target named "ZEM" placed at <dir>/<name>, opened.
  std::unique_ptr<ivra::LogTargetDefault> Make(int encoding,
                                               const char16_t* name = u"orvanelumo.log") {
    auto target = std::make_unique<ivra::LogTargetDefault>("ZEM");
    target->SetEncoding(encoding);
    EXPECT_TRUE(target->SetLocation(name, Utf16(dir()).c_str()));
    EXPECT_TRUE(target->Open());
    return target;
  }
  std::string Log() const { return testsupport::ReadFile(PathOf("orvanelumo.log")); }
  std::vector<std::string> Utf8Lines() const {
    std::string text = Log();
    if (text.rfind(kBomUtf8, 0) == 0) text.erase(0, 3);
    return Lines(text);
  }
};

TEST_F(DefaultTargetTest, WritesTheExampleLineByteForByte) {
  testsupport::UseUtcTimeZone();
  const std::uint64_t timeMs = 1734185109007ull;  // 14 December 2024, 14:05:09.007 UTC
  const std::string head =
      "12/14/24 14:05:09:007 | [INFO] |  |  |  | OrvaneLumoInvokerUtilityHelper |  |  | ";
  const std::string tail = " | OrvaneLumoInvokerUtility : inside getLatestLumoApplication";
  ASSERT_EQ((head + "5128" + tail).size(), 146u);  // the line as thread 5128 writes it
  const std::string line = head + ThreadIdText() + tail;

  {
    auto target = Make(0);
    target->WriteEntry(30, u"", u"", u"", u"OrvaneLumoInvokerUtilityHelper", "", "",
                       "OrvaneLumoInvokerUtility : inside getLatestLumoApplication", nullptr,
                       timeMs);
    EXPECT_EQ(Log(), kBomUtf8 + line + "\r\n");
  }
  testsupport::RemoveTree(PathOf("orvanelumo.log"));
  {
    auto target = Make(1);
    target->WriteEntry(30, u"", u"", u"", u"OrvaneLumoInvokerUtilityHelper", u"", u"",
                       u"OrvaneLumoInvokerUtility : inside getLatestLumoApplication", nullptr,
                       timeMs);
    EXPECT_EQ(Log(), kBomUtf16 + Le(line + "\r\n"));
  }
}

TEST_F(DefaultTargetTest, ByteOrderMarkOnlyOnANewFile) {
  struct Case {
    const char* what;
    int encoding;
    bool exists;
    std::string before;
    std::string prefix;
    bool utf16Lines;  // the file's mark decides, not the target's encoding
  };
  const Case cases[] = {
      {"new UTF-8 file", 0, false, "", kBomUtf8, false},
      {"new UTF-16 file", 1, false, "", kBomUtf16, true},
      {"existing file, UTF-8", 0, true, "abc\r\n", "abc\r\n", false},
      {"existing UTF-16 file, UTF-8 target", 0, true, kBomUtf16, kBomUtf16, true},
      {"existing UTF-16 file", 1, true, kBomUtf16 + Le("x\r\n"), kBomUtf16 + Le("x\r\n"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.exists) testsupport::WriteFile(PathOf("orvanelumo.log"), c.before);
    auto target = Make(c.encoding);
    WritePlain(*target, "first");
    // Closing and opening again adds no mark either.
    target->Close();
    ASSERT_TRUE(target->Open());
    WritePlain(*target, "second");
    target.reset();
    std::string text = Log();
    ASSERT_EQ(text.rfind(c.prefix, 0), 0u);
    text.erase(0, c.prefix.size());
    if (c.utf16Lines) text = FromLe(text);
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(MessageOf(lines[0]), "first");
    EXPECT_EQ(MessageOf(lines[1]), "second");
    testsupport::RemoveTree(PathOf("orvanelumo.log"));
  }
}

// The stamps of the seconds around now, as MoveAside would make them.
std::vector<std::string> StampsAroundNow(int from, int to) {
  std::vector<std::string> stamps;
  const std::int64_t now = static_cast<std::int64_t>(platform::NowMs() / 1000);
  for (int k = from; k <= to; ++k) {
    platform::CivilTime t;
    std::u16string stamp;
    if (platform::ToLocalTime(now + k, t) && ivra::DateTimeStampFrom(t, stamp)) {
      stamps.push_back(Utf8(stamp));
    }
  }
  return stamps;
}

TEST_F(DefaultTargetTest, Utf16TargetMovesAnUnmarkedFileAside) {
  struct Case {
    const char16_t* name;
    const char* stem;
    const char* extension;
    std::string before;
  };
  const Case cases[] = {
      {u"orvanelumo.log", "orvanelumo", ".log", std::string(kBomUtf8) + "old line\r\n"},
      {u"orvanelumo.log", "orvanelumo", ".log", ""},  // an empty file has no mark
      {u"log", "log", "", "no mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string file = PathOf(Utf8(c.name));
    testsupport::WriteFile(file, c.before);
    const std::vector<std::string> stamps = StampsAroundNow(-1, 2);
    auto target = Make(1, c.name);
    EXPECT_EQ(testsupport::ReadFile(file), kBomUtf16);

    const std::string moved = Utf8(target->MovedAsidePath());
    bool known = false;
    for (const std::string& stamp : stamps) {
      known |= moved == PathOf(std::string(c.stem) + " " + stamp + c.extension);
    }
    EXPECT_TRUE(known) << moved;
    EXPECT_EQ(testsupport::ReadFile(moved), c.before);
    EXPECT_EQ(testsupport::ListDir(dir()).size(), 2u);
    target.reset();
    for (const std::string& name : testsupport::ListDir(dir())) {
      testsupport::RemoveTree(PathOf(name));
    }
  }
}

TEST_F(DefaultTargetTest, MovingAsideNeverReplacesAFile) {
  // Every name the move could take is taken: the old file stays and is appended to, in its own
  // encoding.
  for (const std::string& stamp : StampsAroundNow(-1, 5)) {
    testsupport::WriteFile(PathOf("orvanelumo " + stamp + ".log"), "keep");
  }
  testsupport::WriteFile(PathOf("orvanelumo.log"), "utf-8 text\r\n");
  auto target = Make(1);
  WritePlain(*target, "next");
  target.reset();
  const std::string text = Log();
  ASSERT_EQ(text.rfind("utf-8 text\r\n", 0), 0u);
  EXPECT_EQ(MessageOf(text.substr(12)), "next\r\n");
  for (const std::string& name : testsupport::ListDir(dir())) {
    if (name != "orvanelumo.log") {
      EXPECT_EQ(testsupport::ReadFile(PathOf(name)), "keep");
    }
  }
}

TEST_F(DefaultTargetTest, OpenEmptiesAFileAtTheSizeLimit) {
  struct Case {
    int encoding;
    std::int64_t size;
    bool emptied;
  };
  const Case cases[] = {
      {0, 10485760, true},
      {0, 10485759, false},
      {0, 10485761, true},
      {1, 10485760, true},
      {1, 10485759, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encoding << " " << c.size);
    std::string content = c.encoding == 1 ? kBomUtf16 : std::string();
    content.resize(static_cast<std::size_t>(c.size), 'x');
    testsupport::WriteFile(PathOf("orvanelumo.log"), content);
    auto target = Make(c.encoding);
    std::string text = Log();
    if (!c.emptied) {
      EXPECT_EQ(text.size(), static_cast<std::size_t>(c.size));
    } else {
      // Emptied and begun again with the mark of its lines' encoding, in place: whoever opens
      // it next, or has it open, keeps to that encoding.
      EXPECT_EQ(text, c.encoding == 0 ? kBomUtf8 : kBomUtf16);
      EXPECT_EQ(target->MovedAsidePath(), u"");
      WritePlain(*target, "after");
      const std::string after = Log();
      const std::string end = c.encoding == 0 ? " | after\r\n" : Le(" | after\r\n");
      ASSERT_GT(after.size(), end.size());
      EXPECT_EQ(after.substr(after.size() - end.size()), end);
      EXPECT_EQ(after.find('\xEF', 1), std::string::npos);
    }
    target.reset();
    for (const std::string& name : testsupport::ListDir(dir())) {
      testsupport::RemoveTree(PathOf(name));
    }
  }
}

TEST_F(DefaultTargetTest, SizeIsCheckedOncePerHourOfLogTime) {
  auto target = Make(0);
  const std::uint64_t t = platform::NowMs() / 1000;  // the Open happened at t or t - 1
  const std::string pad(static_cast<std::size_t>(ivra::LogTargetDefault::kSizeLimit), 'x');
  platform::File writer = platform::File::OpenExisting(Utf16(PathOf("orvanelumo.log")));
  ASSERT_TRUE(writer.valid());
  ASSERT_TRUE(writer.Append(pad.data(), pad.size()));

  // The check runs at the first entry after a line stamped an hour after the last check.
  WritePlain(*target, "at t+100", (t + 100) * 1000);
  WritePlain(*target, "at t+3500", (t + 3500) * 1000);
  WritePlain(*target, "at t+3650", (t + 3650) * 1000);
  EXPECT_GT(Log().size(), pad.size());
  WritePlain(*target, "checked", (t + 3651) * 1000);
  std::vector<std::string> lines = Utf8Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), "checked");

  // The next check is due an hour after t + 3650.
  ASSERT_TRUE(writer.Append(pad.data(), pad.size()));
  WritePlain(*target, "not yet", (t + 7000) * 1000);
  WritePlain(*target, "not yet", (t + 7250) * 1000);
  EXPECT_GT(Log().size(), pad.size());
  WritePlain(*target, "checked again", (t + 7251) * 1000);
  lines = Utf8Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), "checked again");

  // Log time going backwards never triggers a check.
  ASSERT_TRUE(writer.Append(pad.data(), pad.size()));
  WritePlain(*target, "earlier", 1000);
  WritePlain(*target, "earlier", 2000);
  EXPECT_GT(Log().size(), pad.size());
}

TEST_F(DefaultTargetTest, ThresholdFiltersBeforeRedaction) {
  auto target = Make(0);
  struct Case {
    int threshold;
    int level;
    const char* message;
    const char* want;  // null: nothing written
  };
  const Case cases[] = {
      {30, 20, "below", nullptr},
      {30, 30, "at", "[INFO] | at"},
      {0, -1, "negative", nullptr},
      {0, 0, "zero", "[ALL] | zero"},
      {30, 35, "odd level", "[ALL] | odd level"},
      {30, 20, "eyJa.eyJb", nullptr},
      {30, 50, "eyJa.eyJb", "[WARN] | Found access/device token. Log skipped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    target->SetThreshold(c.threshold);
    const std::size_t before = Utf8Lines().size();
    target->WriteEntry(c.level, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, c.message,
                       nullptr, 0);
    std::vector<std::string> lines = Utf8Lines();
    if (c.want == nullptr) {
      EXPECT_EQ(lines.size(), before);
    } else {
      ASSERT_EQ(lines.size(), before + 1);
      std::string line = lines.back();
      EXPECT_EQ(line.substr(24, line.find(" | ", 24) - 24) + " | " + MessageOf(line), c.want);
    }
  }
}

TEST_F(DefaultTargetTest, MessagesAreCutAt4094Units) {
  const std::string longText(5000, 'a');
  const std::string accented = "a" + [] {
    std::string s;
    for (int i = 0; i < 2500; ++i) s += "\xC3\xA9";
    return s;
  }();
  {
    auto target = Make(0);
    WriteNarrow(*target, 30, "%s", longText.c_str());
    WriteWide(*target, 30, u"%hs", longText.c_str());
    // A cut through a UTF-8 sequence leaves one replacement character.
    WriteNarrow(*target, 30, "%s", accented.c_str());
    // Without an argument list the format is the message, whole.
    WritePlain(*target, longText.c_str());
    std::vector<std::string> lines = Utf8Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(MessageOf(lines[0]), std::string(4094, 'a'));
    EXPECT_EQ(MessageOf(lines[1]), std::string(4094, 'a'));
    EXPECT_EQ(MessageOf(lines[2]), accented.substr(0, 4093) + "\xEF\xBF\xBD");
    EXPECT_EQ(MessageOf(lines[3]), longText);
  }
  testsupport::RemoveTree(PathOf("orvanelumo.log"));
  {
    auto target = Make(1);
    const std::u16string longWide(5000, u'w');
    WriteWide(*target, 30, u"%hs", longText.c_str());
    WriteWide(*target, 30, u"%s", longWide.c_str());
    WriteNarrow(*target, 30, "%s", longText.c_str());
    std::vector<std::string> lines = Lines(FromLe(Log().substr(2)));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(MessageOf(lines[0]), std::string(4094, 'a'));
    EXPECT_EQ(MessageOf(lines[1]), std::string(4094, 'w'));
    EXPECT_EQ(MessageOf(lines[2]), std::string(4094, 'a'));
  }
}

TEST_F(DefaultTargetTest, FormatsAndOddInput) {
  auto target = Make(0);
  WriteNarrow(*target, 30, "%s=%d %05.1f %x", "n", -42, 3.5, 255u);
  WriteWide(*target, 30, u"%s|%hs|%c|%d", u"wide \u00E9", "narrow \xC3\xA9", u'w', 7);
  WritePlain(*target, "%s and 100% literal");
  // A null format writes an empty message; null contexts and tags are empty fields.
  target->WriteEntry(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     static_cast<const char*>(nullptr), nullptr, 0);
  target->WriteEntry(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     static_cast<const char16_t*>(nullptr), nullptr, 0);
  // Malformed UTF-8 in the message and the tags becomes U+FFFD.
  target->WriteEntry(30, u"c1", nullptr, u"c3", u"src", "t\xFF", nullptr, "bad \xC3( \xFF",
                     nullptr, 0);
  // A line break in a message is written as it is.
  WritePlain(*target, "two\nlines");
  // A null string value prints as the formatting prints it.
  WriteNarrow(*target, 30, "%s", static_cast<const char*>(nullptr));
  WriteWide(*target, 30, u"%s", static_cast<const char16_t*>(nullptr));

  // A time far beyond what the calendar functions take still gives a line.
  target->WriteEntry(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "far", nullptr,
                     UINT64_MAX);

  std::vector<std::string> lines = Utf8Lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[9].substr(17), ":615 | [INFO] |  |  |  |  |  |  | " + ThreadIdText() + " | far");
  EXPECT_EQ(MessageOf(lines[0]), "n=-42 003.5 ff");
  EXPECT_EQ(MessageOf(lines[1]), "wide \xC3\xA9|narrow \xC3\xA9|w|7");
  EXPECT_EQ(MessageOf(lines[2]), "%s and 100% literal");
  EXPECT_EQ(MessageOf(lines[3]), "");
  EXPECT_EQ(MessageOf(lines[4]), "");
  EXPECT_EQ(lines[3].substr(21), " | [INFO] |  |  |  |  |  |  | " + ThreadIdText() + " | ");
  EXPECT_EQ(lines[5].substr(21), " | [INFO] | c1 |  | c3 | src | t\xEF\xBF\xBD |  | " +
                                     ThreadIdText() + " | bad \xEF\xBF\xBD( \xEF\xBF\xBD");
  EXPECT_EQ(MessageOf(lines[6]), "two\nlines");
  EXPECT_EQ(MessageOf(lines[7]), "(null)");
  EXPECT_EQ(MessageOf(lines[8]), "(null)");
}

TEST_F(DefaultTargetTest, NothingIsWrittenWhileClosed) {
  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(0);
  ASSERT_TRUE(target.SetLocation(u"orvanelumo.log", Utf16(dir()).c_str()));
  // Not open: the entry is not written, and the result says so; one the threshold filters out
  // was dealt with.
  EXPECT_FALSE(target.WriteEntry(50, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "x",
                                 nullptr, 0));
  EXPECT_TRUE(target.WriteEntry(20, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "x",
                                nullptr, 0));
  EXPECT_EQ(Log(), kBomUtf8);
  ASSERT_TRUE(target.Open());
  EXPECT_TRUE(target.IsOpen());
  EXPECT_TRUE(target.WriteEntry(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "open",
                                nullptr, 0));
  EXPECT_TRUE(target.Close());
  EXPECT_FALSE(target.IsOpen());
  WritePlain(target, "closed");
  ASSERT_TRUE(target.Open());
  WritePlain(target, "reopened");
  std::vector<std::string> lines = Utf8Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(MessageOf(lines[0]), "open");
  EXPECT_EQ(MessageOf(lines[1]), "reopened");
}

TEST_F(DefaultTargetTest, ThreadsOfOneProcessWriteWholeLines) {
  auto target = Make(0);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&target, t] {
      for (int i = 0; i < kLines; ++i) WriteNarrow(*target, 30, "thread %d line %d", t, i);
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  std::vector<std::string> lines = Utf8Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(MessageOf(line).c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);
  }
}

// Takes the mutex name of a log file with an object of another kind, so that the file's mutex
// can be neither created nor opened. False when the platform gives no way to do that here.
class MutexNameSquatter {
 public:
  explicit MutexNameSquatter(const std::string& name) {
#ifdef _WIN32
    event_ = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(Utf16(name).c_str()));
    ok_ = event_ != nullptr;
#else
    // The POSIX backend keeps the mutex of NAME in the file m.NAME of a private folder; a folder
    // of that name cannot be opened as the mutex's file.
    struct stat st;
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) {
      path_ = "/dev/shm/ivra-" + std::to_string(::geteuid()) + "/m3." + name;
      ok_ = testsupport::IsDir("/dev/shm/ivra-" + std::to_string(::geteuid())) &&
            testsupport::MakeDir(path_);
    }
#endif
  }
  ~MutexNameSquatter() {
#ifdef _WIN32
    if (event_ != nullptr) CloseHandle(event_);
#else
    if (ok_) testsupport::RemoveTree(path_);
#endif
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
#ifdef _WIN32
  HANDLE event_ = nullptr;
#else
  std::string path_;
#endif
};

TEST_F(DefaultTargetTest, WithoutItsMutexATargetOpensButWritesNothing) {
  // Any use of a mutex makes sure the private folder of the POSIX backend exists.
  const std::string name = "ivra-squatted-" + std::to_string(platform::NowMs()) + ".log";
  ivra::NamedMutex other;
  other.CreateOrOpen(u"ivra-folder-probe.log");
  MutexNameSquatter squatter(name);
  if (!squatter.ok()) GTEST_SKIP() << "no way to take the mutex name here";
  ivra::NamedMutex probe;
  ASSERT_FALSE(probe.CreateOrOpen(Utf16(name)));

  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(0);
  ASSERT_TRUE(target.SetLocation(Utf16(name).c_str(), Utf16(dir()).c_str()));
  ASSERT_TRUE(target.Open());
  EXPECT_TRUE(target.IsOpen());
  // The entry is not written, and the caller is told so.
  EXPECT_FALSE(target.WriteEntry(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 "dropped", nullptr, 0));
  EXPECT_EQ(testsupport::ReadFile(PathOf(name)), kBomUtf8);
}

#ifndef _WIN32
TEST_F(DefaultTargetTest, SymbolicLinkAtTheLogPathIsRefused) {
  const std::string victim = PathOf("victim.txt");
  testsupport::WriteFile(victim, "precious");
  ASSERT_EQ(::symlink(victim.c_str(), PathOf("orvanelumo.log").c_str()), 0);
  for (int encoding : {0, 1}) {
    ivra::LogTargetDefault target("ZEM");
    target.SetEncoding(encoding);
    EXPECT_FALSE(target.SetLocation(u"orvanelumo.log", Utf16(dir()).c_str()));
    EXPECT_FALSE(target.Open());
    WritePlain(target, "never");
  }
  EXPECT_EQ(testsupport::ReadFile(victim), "precious");
  EXPECT_EQ(testsupport::ListDir(dir()).size(), 2u);
}
#endif

}  // namespace
