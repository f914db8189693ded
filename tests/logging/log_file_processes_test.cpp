// One log file written by several processes at once: whole lines, none lost, one mark, and a
// writer killed while it holds the file's mutex does not stop the others.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ivra/log_target_default.h"
#include "platform/clock.h"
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

}  // namespace
