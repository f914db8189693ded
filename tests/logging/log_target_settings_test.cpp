// The default target's settings in any order and at run time: every line in the encoding of its
// file's mark (settings made in either order, a file held open by another writer), and the
// threshold changed while threads log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ivra/log_target_default.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

const std::string kMarkUtf8("\xEF\xBB\xBF", 3);
const std::string kMarkUtf16("\xFF\xFE", 2);

std::string Le(const std::string& utf8) {
  std::string out;
  for (char16_t u : Utf16(utf8)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// The bytes of a file read as the given encoding, each line without its line end. False when the
// bytes are not whole lines of that encoding (a UTF-16 file of odd length, a UTF-8 line holding a
// zero byte, text after the last line end).
bool LinesAs(bool utf16, const std::string& bytes, std::vector<std::string>& lines) {
  std::string text;
  if (utf16) {
    if (bytes.size() % 2 != 0) return false;
    std::u16string wide;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    text = Utf8(wide);
  } else {
    text = bytes;
  }
  if (text.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return true;
}

std::string MessageOf(const std::string& line) {
  std::size_t pos = 0;
  for (int i = 0; i < 9; ++i) {
    pos = line.find(" | ", pos);
    if (pos == std::string::npos) return "<no message>";
    pos += 3;
  }
  return line.substr(pos);
}

void WritePlain(ivra::LogTargetDefault& target, const char* text, int level = 30) {
  target.WriteEntry(level, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text, nullptr,
                    0);
}

// args: log path, flag. Holds the log open for writing, makes the flag, and waits to be killed.
OL_CHILD(hold_log_open) {
  const platform::File held = platform::File::OpenExisting(Utf16(args.at(0)));
  if (!held.valid()) return 2;
  testsupport::WriteFile(args.at(1), "");
  for (;;) platform::SleepMs(1000);
}

class TargetSettingsTest : public testsupport::TempDirTest {
 protected:
  std::string LogPath() const { return PathOf("app.log"); }
  std::u16string Folder() const { return Utf16(dir()); }
};

// The order of SetEncoding and SetLocation decides only which mark a new file gets (and a
// UTF-16 target moves a file of another mark aside when it opens it, if nobody writes it); the
// lines follow the mark of the file they go to, so every file is whole in one encoding.
TEST_F(TargetSettingsTest, LinesFollowTheMarkWhateverTheOrderOfTheSettings) {
  enum Step { kUtf8, kUtf16, kLocate, kOpen };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::size_t files;  // the log and those moved aside
  };
  const Case cases[] = {
      {"UTF-8 set before the location", {kUtf8, kLocate, kOpen}, 1},
      {"UTF-8 set after the location, which made the file UTF-16", {kLocate, kUtf8, kOpen}, 1},
      {"UTF-8 set after opening a UTF-16 file", {kLocate, kOpen, kUtf8}, 1},
      {"UTF-16 set after a UTF-8 location: the file is moved aside at opening",
       {kUtf8, kLocate, kUtf16, kOpen},
       2},
      {"UTF-16 set after opening a UTF-8 file: moved aside at the next opening",
       {kUtf8, kLocate, kOpen, kUtf16},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ivra::LogTargetDefault target("ZEM");
      for (Step step : c.steps) {
        if (step == kUtf8) target.SetEncoding(0);
        if (step == kUtf16) target.SetEncoding(1);
        if (step == kLocate) {
          ASSERT_TRUE(target.SetLocation(u"app.log", Folder().c_str()));
        }
        if (step == kOpen) {
          ASSERT_TRUE(target.Open());
        }
      }
      WritePlain(target, "first");
      target.Close();  // and once more after opening again
      ASSERT_TRUE(target.Open());
      WritePlain(target, "second");
    }
    std::vector<std::string> messages;
    const std::vector<std::string> names = testsupport::ListDir(dir());
    EXPECT_EQ(names.size(), c.files);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const std::string bytes = testsupport::ReadFile(PathOf(name));
      const bool utf16 = bytes.compare(0, 2, kMarkUtf16) == 0;
      ASSERT_TRUE(utf16 || bytes.compare(0, 3, kMarkUtf8) == 0);
      std::vector<std::string> lines;
      EXPECT_TRUE(LinesAs(utf16, bytes.substr(utf16 ? 2 : 3), lines));
      for (const std::string& line : lines) messages.push_back(MessageOf(line));
      testsupport::RemoveTree(PathOf(name));
    }
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"first", "second"}));
  }
}

// While another writer holds the file open, its head cannot be read with writers excluded
// (Windows: a sharing violation; POSIX: the writer's flock). The file is then neither moved
// aside nor taken for UTF-16: it keeps its place and its contents, and the new lines go in the
// encoding its first bytes say.
TEST_F(TargetSettingsTest, AFileHeldOpenByAnotherWriterKeepsItsEncoding) {
  const std::string oldUtf8 = "12/14/24 14:05:09:007 | [INFO] | old\r\n";
  struct Case {
    const char* what;
    int encoding;        // the target's
    std::string before;  // the file, held open meanwhile
    bool utf16;          // what the new line must be
    bool otherProcess;   // held by another process, else by this one
  };
  const Case cases[] = {
      {"UTF-8 file with its mark, UTF-16 target", 1, kMarkUtf8 + oldUtf8, false, false},
      {"the same, held by another process", 1, kMarkUtf8 + oldUtf8, false, true},
      {"UTF-8 file without a mark (emptied at the limit), UTF-16 target", 1, oldUtf8, false,
       false},
      {"UTF-16 file, UTF-8 target", 0, kMarkUtf16 + Le(oldUtf8), true, false},
      {"the same, held by another process", 0, kMarkUtf16 + Le(oldUtf8), true, true},
      {"UTF-16 lines without a mark, UTF-8 target", 0, Le(oldUtf8), true, false},
      {"UTF-16 file, UTF-16 target", 1, kMarkUtf16 + Le(oldUtf8), true, false},
      {"empty file, UTF-16 target: its own encoding", 1, "", true, false},
      {"empty file, UTF-8 target: its own encoding", 0, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(LogPath(), c.before);
    {
      platform::File holder;
      testsupport::ChildProcess child;
      const std::string flag = PathOf("held.flag");
      if (c.otherProcess) {
        child = testsupport::StartChild("hold_log_open", {LogPath(), flag});
        ASSERT_TRUE(child.valid());
        for (int i = 0; i < 12000 && !testsupport::Exists(flag); ++i) platform::SleepMs(5);
        ASSERT_TRUE(testsupport::Exists(flag)) << "the other process holds the log";
      } else {
        holder = platform::File::OpenExisting(Utf16(LogPath()));
        ASSERT_TRUE(holder.valid());
      }
      ivra::LogTargetDefault target("IVRALIB");
      target.SetEncoding(c.encoding);
      ASSERT_TRUE(target.SetLocation(u"app.log", Folder().c_str()));
      ASSERT_TRUE(target.Open());
      WritePlain(target, "new");
      EXPECT_TRUE(target.MovedAsidePath().empty());
      if (c.otherProcess) {
        child.Kill();
        testsupport::RemoveTree(flag);
      }
    }
    EXPECT_EQ(testsupport::ListDir(dir()).size(), 1u) << "nothing moved aside";
    const std::string bytes = testsupport::ReadFile(LogPath());
    ASSERT_EQ(bytes.compare(0, c.before.size(), c.before), 0) << "the old contents stay";
    std::vector<std::string> lines;
    EXPECT_TRUE(LinesAs(c.utf16, bytes.substr(c.before.size()), lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), "new");
    testsupport::RemoveTree(LogPath());
  }
}

// One controller changes the threshold while threads log entries of every level. Every value
// stored is a new one, so a thread that reads the same threshold just before and just after its
// call knows that the call's own reading (a load of the same atomic between the two) read that
// very store: reads of one atomic by one thread never go back in its order of stores. Such an
// entry is in the file if and only if its level passes that threshold; an entry whose call saw
// a change may go either way, but once at most. No race under ThreadSanitizer.
TEST_F(TargetSettingsTest, ThresholdChangesWhileThreadsLog) {
  // Levels are multiples of 5, so base - 0..4 filter alike: 45 distinct values, 9 behaviours.
  const int kBases[] = {10, 30, 50, 70, 20, 40, 60, 0, 35};
  constexpr int kBaseCount = sizeof kBases / sizeof kBases[0];
  constexpr int kValues = kBaseCount * 5;
  const auto thresholdOf = [&](int k) { return kBases[k % kBaseCount] - k / kBaseCount; };
  const int kLevels[] = {10, 20, 30, 35, 40, 50, 60, 70};
  constexpr int kThreads = 4;
  const int perThread = testsupport::Repetitions(400, 40);

  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(0);
  ASSERT_TRUE(target.SetLocation(u"app.log", Folder().c_str()));
  ASSERT_TRUE(target.Open());
  target.SetThreshold(thresholdOf(0));

  std::atomic<int> logged{0};
  std::atomic<int> running{kThreads};
  struct Entry {
    int level;
    int threshold;  // the one the call read; kOverlapped: it saw a change
  };
  constexpr int kOverlapped = -1000;
  std::vector<std::vector<Entry>> entries(kThreads);
  // Halfway, each logger waits for the first change, so that a changer that gets no processor
  // until then still changes the threshold while they log.
  std::mutex changedLock;
  std::condition_variable changedEvent;
  bool changed = false;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        if (i == perThread / 2) {
          std::unique_lock<std::mutex> lock(changedLock);
          changedEvent.wait(lock, [&] { return changed; });
        }
        const int level = kLevels[(i + t) % (sizeof kLevels / sizeof kLevels[0])];
        const std::string message = "t" + std::to_string(t) + " n" + std::to_string(i);
        const int before = target.Threshold();
        WritePlain(target, message.c_str(), level);
        const int after = target.Threshold();
        entries[t].push_back({level, before == after ? before : kOverlapped});
        logged.fetch_add(1, std::memory_order_relaxed);
      }
      running.fetch_sub(1, std::memory_order_release);
    });
  }
  // A change once the threads have logged a few entries under the last one, until the distinct
  // values run out: most calls read one threshold throughout, some see a change.
  int changes = 0;
  int seen = 0;
  while (running.load(std::memory_order_acquire) > 0) {
    if (changes + 1 == kValues || logged.load(std::memory_order_relaxed) < seen + 8 * kThreads) {
      std::this_thread::yield();
      continue;
    }
    seen = logged.load(std::memory_order_relaxed);
    target.SetThreshold(thresholdOf(++changes));
    if (changes == 1) {
      {
        std::lock_guard<std::mutex> lock(changedLock);
        changed = true;
      }
      changedEvent.notify_all();
    }
  }
  for (std::thread& thread : threads) thread.join();
  target.Close();

  std::string bytes = testsupport::ReadFile(LogPath());
  ASSERT_EQ(bytes.compare(0, 3, kMarkUtf8), 0);
  std::vector<std::string> lines;
  ASSERT_TRUE(LinesAs(false, bytes.substr(3), lines));
  std::map<std::string, int> found;
  for (const std::string& line : lines) found[MessageOf(line)] += 1;

  int determinate = 0;
  int total = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < perThread; ++i) {
      const Entry& e = entries[t][i];
      const std::string message = "t" + std::to_string(t) + " n" + std::to_string(i);
      const auto it = found.find(message);
      const int count = it == found.end() ? 0 : it->second;
      if (it != found.end()) found.erase(it);
      ++total;
      ASSERT_LE(count, 1) << message;
      if (e.threshold == kOverlapped) continue;
      ++determinate;
      ASSERT_EQ(count, e.level >= e.threshold ? 1 : 0)
          << message << " level " << e.level << " threshold " << e.threshold;
    }
  }
  EXPECT_TRUE(found.empty()) << "lines nobody logged, first: " << found.begin()->first;
  EXPECT_GT(changes, 0);
  // Each thread sees each change in one call at most (what it reads never goes back), and a
  // change waits for 8 entries per thread: at most an eighth of the calls see one.
  EXPECT_GE(determinate, total / 2);
}

}  // namespace
