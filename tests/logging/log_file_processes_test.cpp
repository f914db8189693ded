// One log file written by several processes at once: whole lines, none lost, one mark, and a
// writer killed while it holds the file's mutex does not stop the others.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ivra/log_target_default.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/named_mutex.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

// Waits up to 60 s for a file to appear.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 60000 && !testsupport::Exists(path); ++i) platform::SleepMs(1);
  return testsupport::Exists(path);
}

void Write(ivra::LogTargetDefault& target, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  target.WriteEntry(30, nullptr, nullptr, nullptr, u"writer", "tag", nullptr, format, &args, 0);
  va_end(args);
}

// args: folder, file name, writer id, line count, encoding, go file. Waits for the go file, so
// that all writers place and open the (possibly missing) file at the same moment.
OL_CHILD(log_writer) {
  const std::string folder = args.at(0);
  const std::u16string name = Utf16(args.at(1));
  const std::string id = args.at(2);
  const int count = std::stoi(args.at(3));
  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(std::stoi(args.at(4)));
  if (!WaitForFile(args.at(5))) return 2;
  if (!target.SetLocation(name.c_str(), Utf16(folder).c_str())) return 3;
  if (!target.Open()) return 4;
  const std::string pad(40 + std::stoi(id) * 7, 'p');
  for (int i = 0; i < count; ++i) Write(target, "writer %s line %d %s", id.c_str(), i, pad.c_str());
  return 0;
}

// args: mutex name, flag file. Takes the mutex, says so, and waits to be killed.
OL_CHILD(log_mutex_holder) {
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  if (!mutex.valid() || mutex.Wait() == platform::MutexWait::kFailed) return 2;
  testsupport::WriteFile(args.at(1), "held");
  for (;;) platform::SleepMs(1000);
}

void WriteAt(ivra::LogTargetDefault& target, const char* message, std::uint64_t timeMs) {
  target.WriteEntry(30, nullptr, nullptr, nullptr, u"writer", "tag", nullptr, message, nullptr,
                    timeMs);
}

// Waits for `<control><step>`, does the step, then says so in `<control><step>.done`.
bool Step(const std::string& control, const char* step) {
  return WaitForFile(control + step);
}
void StepDone(const std::string& control, const char* step) {
  testsupport::WriteFile(control + step + ".done", "");
}

// One of two writers of the two encodings on one file that the other process or this one empties
// at the size limit. args: folder, file name, encoding, control prefix, "1" when this writer
// empties the file, lines after the emptying. Steps: open, first (a line), empty, rest.
OL_CHILD(log_encoding_writer) {
  const std::string control = args.at(3);
  const bool empties = args.at(4) == "1";
  const int lines = std::stoi(args.at(5));
  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(std::stoi(args.at(2)));
  if (!Step(control, "open")) return 2;
  if (!target.SetLocation(Utf16(args.at(1)).c_str(), Utf16(args.at(0)).c_str())) return 3;
  if (!target.Open()) return 4;
  StepDone(control, "open");
  if (!Step(control, "first")) return 2;
  WriteAt(target, "child first", 0);
  StepDone(control, "first");
  if (!Step(control, "empty")) return 2;
  if (empties) {
    // Log time an hour on: the entry after the first such line checks the size.
    const std::uint64_t later = platform::NowMs() + 3700 * 1000;
    WriteAt(target, "child late", later);
    WriteAt(target, "child emptied", later + 1000);
  }
  StepDone(control, "empty");
  if (!Step(control, "rest")) return 2;
  for (int i = 0; i < lines; ++i) Write(target, "child rest %d", i);
  return 0;
}

class LogFileProcessesTest : public testsupport::TempDirTest {
 protected:
  std::string UniqueName(const char* tag) const {
    return std::string("ivra-") + tag + "-" + std::to_string(platform::NowMs()) + ".log";
  }

  // The file as UTF-8 text without its mark; fails the test unless exactly one mark stands at
  // offset 0 and nowhere else.
  static std::string TextWithOneMark(const std::string& bytes, int encoding) {
    std::string text;
    if (encoding == 0) {
      EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
      text = bytes.substr(3);
    } else {
      EXPECT_EQ(bytes.rfind("\xFF\xFE", 0), 0u);
      EXPECT_EQ(bytes.size() % 2, 0u);
      std::u16string wide;
      for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
      }
      text = Utf8(wide);
    }
    EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos) << "a second mark";
    return text;
  }

  // Every line whole and of a known writer, each writer's lines complete and in order.
  static void ExpectAllLines(const std::string& text, const std::map<std::string, int>& counts) {
    std::map<std::string, int> next;
    std::size_t start = 0;
    std::size_t lines = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << "unterminated: " << text.substr(start, 80);
      const std::string line = text.substr(start, end - start);
      start = end + 2;
      ++lines;
      const std::size_t at = line.find(" | writer | tag |  | ");
      ASSERT_NE(at, std::string::npos) << line;
      const std::size_t msg = line.find(" | writer ", at + 20);
      ASSERT_NE(msg, std::string::npos) << line;
      char id[16] = {0};
      int i = -1;
      ASSERT_EQ(std::sscanf(line.c_str() + msg + 3, "writer %15s line %d", id, &i), 2) << line;
      const std::string pad(40 + std::stoi(id) * 7, 'p');
      ASSERT_EQ(line.substr(line.size() - pad.size() - 1), " " + pad) << line;
      ASSERT_EQ(i, next[id]++) << line;
    }
    std::size_t total = 0;
    for (const auto& [id, count] : counts) {
      EXPECT_EQ(next[id], count) << "writer " << id;
      total += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(lines, total);
  }
};

TEST_F(LogFileProcessesTest, WritersStartingTogetherOnAMissingFile) {
  constexpr int kWriters = 4;
  struct Case {
    int encoding;
    int lines;
  };
  // Two long runs, then many short ones: the start on a missing file is a race worth repeating
  // (fewer times under emulation, both encodings always).
  std::vector<Case> cases = {{0, 1500}, {1, 1500}};
  const int shortRuns = testsupport::Repetitions(8, 2);
  for (int i = 0; i < shortRuns; ++i) cases.push_back({i % 2, 10});
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << c.encoding << ", round " << round);
    const std::string name = UniqueName("together");
    const std::string go = PathOf("go" + std::to_string(round++));
    std::vector<testsupport::ChildProcess> children;
    std::map<std::string, int> counts;
    for (int w = 0; w < kWriters; ++w) {
      counts[std::to_string(w)] = c.lines;
      children.push_back(testsupport::StartChild(
          "log_writer", {dir(), name, std::to_string(w), std::to_string(c.lines),
                         std::to_string(c.encoding), go}));
    }
    testsupport::WriteFile(go, "");
    for (auto& child : children) EXPECT_EQ(child.Wait(), 0);
    ExpectAllLines(TextWithOneMark(testsupport::ReadFile(PathOf(name)), c.encoding), counts);
  }
}

TEST_F(LogFileProcessesTest, AWriterKilledHoldingTheMutexDoesNotStopTheOthers) {
  const std::string name = UniqueName("killed");
  const std::string flag = PathOf("held");
  const std::string go = PathOf("go");
  testsupport::WriteFile(go, "");
  testsupport::ChildProcess holder = testsupport::StartChild("log_mutex_holder", {name, flag});
  ASSERT_TRUE(WaitForFile(flag));

  std::vector<testsupport::ChildProcess> writers;
  std::map<std::string, int> counts;
  for (int w = 0; w < 2; ++w) {
    counts[std::to_string(w)] = 200;
    writers.push_back(testsupport::StartChild(
        "log_writer", {dir(), name, std::to_string(w), "200", "0", go}));
  }
  platform::SleepMs(300);  // the writers are now waiting for the mutex
  holder.Kill();
  for (auto& writer : writers) EXPECT_EQ(writer.Wait(), 0);
  ExpectAllLines(TextWithOneMark(testsupport::ReadFile(PathOf(name)), 0), counts);
}

// A UTF-16 and a UTF-8 writer in two processes on one file, which one of them empties at the
// size limit: every line after the emptying is in the encoding of the file's mark, whoever made
// the file and whoever empties it, and the emptied file begins with that mark again.
TEST_F(LogFileProcessesTest, OneEncodingThroughAnEmptyingByEitherWriter) {
  struct Case {
    int parentEncoding;  // the child writes the other one
    bool parentCreates;
    bool parentEmpties;
  };
  const Case cases[] = {
      {1, true, false},   // UTF-16 file, emptied by the UTF-8 writer
      {1, true, true},    // UTF-16 file, emptied by the UTF-16 writer
      {0, false, false},  // UTF-16 file (the child's), emptied by the UTF-16 writer
      {0, false, true},   // UTF-16 file (the child's), emptied by the UTF-8 writer
      {0, true, false},   // UTF-8 file, emptied by the UTF-16 writer
      {1, false, false},  // UTF-8 file (the child's), emptied by the UTF-8 writer
      {1, false, true},   // UTF-8 file (the child's), emptied by the UTF-16 writer
  };
  const int kLines = 200;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parent encoding " << c.parentEncoding << ", parent creates "
                                    << c.parentCreates << ", parent empties " << c.parentEmpties);
    const std::string name = UniqueName("emptied");
    const std::string control = PathOf("round" + std::to_string(round++) + "-");
    const int fileEncoding = c.parentCreates ? c.parentEncoding : 1 - c.parentEncoding;
    const auto signal = [&](const char* step) { testsupport::WriteFile(control + step, ""); };
    const auto done = [&](const char* step) {
      return WaitForFile(control + step + ".done");
    };

    ivra::LogTargetDefault target("ZEM");
    target.SetEncoding(c.parentEncoding);
    testsupport::ChildProcess child = testsupport::StartChild(
        "log_encoding_writer", {dir(), name, std::to_string(1 - c.parentEncoding), control,
                                c.parentEmpties ? "0" : "1", std::to_string(kLines)});
    if (c.parentCreates) {
      ASSERT_TRUE(target.SetLocation(Utf16(name).c_str(), Utf16(dir()).c_str()));
      ASSERT_TRUE(target.Open());
    }
    signal("open");
    ASSERT_TRUE(done("open"));
    if (!c.parentCreates) {
      ASSERT_TRUE(target.SetLocation(Utf16(name).c_str(), Utf16(dir()).c_str()));
      ASSERT_TRUE(target.Open());
    }
    WriteAt(target, "parent first", 0);
    signal("first");
    ASSERT_TRUE(done("first"));

    // Past the limit, as a long run of logging leaves it.
    {
      platform::File grower = platform::File::OpenExisting(Utf16(PathOf(name)));
      ASSERT_TRUE(grower.valid());
      const std::string pad(static_cast<std::size_t>(ivra::LogTargetDefault::kSizeLimit), 'x');
      ASSERT_TRUE(grower.Append(pad.data(), pad.size()));
    }
    if (c.parentEmpties) {
      const std::uint64_t later = platform::NowMs() + 3700 * 1000;
      WriteAt(target, "parent late", later);
      WriteAt(target, "parent emptied", later + 1000);
    }
    signal("empty");
    ASSERT_TRUE(done("empty"));

    signal("rest");
    for (int i = 0; i < kLines; ++i) Write(target, "parent rest %d", i);
    EXPECT_EQ(child.Wait(), 0);
    target.Close();

    const std::string bytes = testsupport::ReadFile(PathOf(name));
    ASSERT_LT(bytes.size(), 1024u * 1024u) << "not emptied";
    const std::string text = TextWithOneMark(bytes, fileEncoding);
    EXPECT_EQ(text.find('\0'), std::string::npos) << "UTF-16 text in a UTF-8 file";
    std::map<std::string, int> messages;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << "unterminated: " << text.substr(start, 80);
      const std::string line = text.substr(start, end - start);
      start = end + 2;
      const std::size_t at = line.rfind(" | ");
      ASSERT_NE(at, std::string::npos) << line;
      ++messages[line.substr(at + 3)];
    }
    std::map<std::string, int> want;
    want[c.parentEmpties ? "parent emptied" : "child emptied"] = 1;
    for (int i = 0; i < kLines; ++i) {
      want["parent rest " + std::to_string(i)] = 1;
      want["child rest " + std::to_string(i)] = 1;
    }
    EXPECT_EQ(messages, want);
  }
}

}  // namespace
