// POSIX: the writer's file under changes made while it writes: the log's folder renamed away (no
// file can be opened at the path for a while), and the hourly size check of an entry whose line
// another process would append for it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ivra/log_target_default.h"
#include "log_check.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/named_mutex.h"
#include "proc_state_posix.h"
#include "stress_writer.h"
#include "test_support.h"
#include "watchdog.h"

namespace {

using testsupport::Utf16;

class FollowPosixTest : public testsupport::TempDirTest {};

constexpr int kWriters = 4;

// Four threads log a line a millisecond each through one target while the log's folder is renamed
// away for more than the second in which the writer looks at its path again; then the folder comes
// back, or a new folder is made in its place. Every line is in one of the two files, once: none is
// dropped because no file could be opened at the path meanwhile.
TEST_F(FollowPosixTest, TheLogsFolderRenamedAwayLosesNoLine) {
  reliability::Watchdog watchdog(120);
  struct Case {
    const char* what;
    int encoding;
    bool folderBack;  // the folder renamed back, else a new folder made at its old path
  };
  const Case cases[] = {
      {"UTF-8, the folder renamed back", 0, true},
      {"UTF-16, a new folder made in its place", 1, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = PathOf("logs" + std::to_string(round));
    const std::string away = PathOf("away" + std::to_string(round++));
    ASSERT_TRUE(testsupport::MakeDir(folder));
    const std::string name = reliability::UniqueLogName("away");
    ivra::LogTargetDefault target("away");
    target.SetEncoding(c.encoding);
    ASSERT_TRUE(target.SetLocation(Utf16(name).c_str(), Utf16(folder).c_str()));
    target.SetThreshold(0);
    ASSERT_TRUE(target.Open());

    std::atomic<bool> stop{false};
    std::vector<std::atomic<std::int64_t>> written(kWriters);
    // The clock's reading before the latest entry that is done (the entry reads it again later,
    // under the mutex, where it looks at its path).
    std::atomic<std::uint64_t> doneFrom{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
      threads.emplace_back([&, t] {
        for (std::int64_t seq = 0; !stop.load();) {
          const std::uint64_t begun = platform::NowMs();
          reliability::WriteTarget(target, 0, "%s", reliability::StressMessage(t, seq).c_str());
          written[t].store(++seq);
          std::uint64_t done = doneFrom.load();
          while (done < begun && !doneFrom.compare_exchange_weak(done, begun)) {
          }
          platform::SleepMs(1);
        }
      });
    }
    // Until an entry begun `ms` after now is done: the writer has looked at its path at least
    // once since now (it looks once a second, at an entry).
    const auto pathLookedAt = [&](std::uint64_t ms) {
      const std::uint64_t from = platform::NowMs() + ms;
      while (doneFrom.load() < from) platform::SleepMs(1);
    };
    pathLookedAt(0);
    ASSERT_EQ(::rename(folder.c_str(), away.c_str()), 0);
    pathLookedAt(1000);  // it found no file to open at its path
    if (c.folderBack) {
      ASSERT_EQ(::rename(away.c_str(), folder.c_str()), 0);
      pathLookedAt(0);
    } else {
      ASSERT_TRUE(testsupport::MakeDir(folder));
      pathLookedAt(1000);  // it opened a file in the new folder
    }
    stop.store(true);
    for (std::thread& th : threads) th.join();
    target.Close();

    // The older file first: each writer's lines run on from it into the newer.
    std::string text;
    for (const std::string& file : {away + "/" + name, folder + "/" + name}) {
      if (!testsupport::Exists(file)) continue;
      std::string part;
      ASSERT_TRUE(reliability::DecodeLog(testsupport::ReadFile(file), c.encoding, part));
      text += part;
    }
    if (!c.folderBack) {
      EXPECT_TRUE(testsupport::Exists(folder + "/" + name));
    }
    const reliability::LogReport report = reliability::CheckLog(text);
    for (const std::string& e : report.errors) ADD_FAILURE() << e;
    std::map<int, std::int64_t> counts;
    std::map<int, bool> complete;
    for (int t = 0; t < kWriters; ++t) {
      counts[t] = written[t].load();
      complete[t] = true;
    }
    for (const std::string& p : reliability::CheckWritersComplete(report, counts, complete)) {
      ADD_FAILURE() << p;
    }
  }
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An entry due for the hourly size check, written while another process owns the mutex and would
// append the line for it: the check runs all the same before the line is written, and a file over
// the size limit is emptied.
TEST_F(FollowPosixTest, AnEntryDueForTheSizeCheckIsCheckedWhileAnotherOwnsTheMutex) {
  reliability::Watchdog watchdog(120);
  const int encodings[] = {0, 1};
  for (const int encoding : encodings) {
    SCOPED_TRACE(encoding == 0 ? "UTF-8" : "UTF-16");
    const std::string name = reliability::UniqueLogName("sizecheck");
    const std::string path = PathOf(name);
    ivra::LogTargetDefault target("sizecheck");
    target.SetEncoding(encoding);
    ASSERT_TRUE(target.SetLocation(Utf16(name).c_str(), Utf16(dir()).c_str()));
    target.SetThreshold(0);
    ASSERT_TRUE(target.Open());
    // An hour of log time on: the next entry runs the check.
    const std::uint64_t later = platform::NowMs() + 3700 * 1000;
    reliability::WriteTarget(target, later, "%s", "first");

    // Owned here, with this file appended to last (so a writer leaves its line for the owner);
    // the file grows past the limit meanwhile.
    platform::NamedMutexHandle owner = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    platform::File file = platform::File::OpenExisting(Utf16(path));
    ASSERT_TRUE(owner.valid() && file.valid());
    ASSERT_NE(owner.Wait(), platform::MutexWait::kFailed);
    const std::string ownerLine = encoding == 0 ? std::string("owner\r\n")
                                                : std::string("o\0\r\0\n\0", 6);
    ASSERT_TRUE(owner.AppendOwned(file, Utf16(path), ownerLine.data(), ownerLine.size()));
    ASSERT_EQ(::truncate(path.c_str(), ivra::LogTargetDefault::kSizeLimit), 0);
    owner.ForgetAppendedSize();

    std::atomic<long> tid{0};
    std::thread writer([&] {
      tid.store(testsupport::ThreadId());
      reliability::WriteTarget(target, later + 1000, "%s", "due");
    });
    // Until the writer has left its line for the owner, or sleeps waiting for the mutex itself.
    for (;;) {
      if (owner.LinesWaiting() > 0) break;
      if (tid.load() != 0 && testsupport::ThreadAsleep(tid.load()) && owner.LinesWaiting() == 0) break;
      platform::SleepMs(1);
    }
    // A line left for the owner goes out with the owner's next one.
    ASSERT_TRUE(owner.AppendOwned(file, Utf16(path), ownerLine.data(), ownerLine.size()));
    file.Close();  // so that the writer's check of the emptied file's mark can read it
    ASSERT_TRUE(owner.Release());
    writer.join();

    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LT(st.st_size, ivra::LogTargetDefault::kSizeLimit) << "the file was not emptied";
    std::string text;
    ASSERT_TRUE(reliability::DecodeLog(testsupport::ReadFile(path), encoding, text));
    EXPECT_EQ(Count(text, "| due\r\n"), 1u);
  }
}

}  // namespace
