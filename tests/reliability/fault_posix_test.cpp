// POSIX faults around the shared log: a writer dying inside its append, a full disk and a full
// /dev/shm (small tmpfs mounts in a private mount namespace), the log path removed, renamed or
// replaced under a writer, other users' files, markers and folders, and a damaged mutex file.
// Cases that need root or namespaces are skipped, with the reason, where those are missing.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

constexpr int kNoNamespace = 77;  // a child that could not make its mount namespace

// A target of `encoding` on `folder`/`name`, threshold 0, open.
struct OpenTarget {
  ivra::LogTargetDefault target{"T"};
  bool ok = false;
  OpenTarget(const std::string& folder, const std::string& name, int encoding) {
    target.SetEncoding(encoding);
    ok = target.SetLocation(Utf16(name).c_str(), Utf16(folder).c_str());
    target.SetThreshold(0);
    ok = ok && target.Open();
  }
};

std::string MutexFileOf(const std::string& name) {
  return "/dev/shm/ivra-" + std::to_string(::geteuid()) + "/m3." + name;
}

// args: mutex name, log path, flag file, bytes[, working folder]. Takes the mutex and appends
// `bytes` bytes of 'x' in one recorded append, making "<flag>" before and "<flag>.done" after; then
// waits to be killed. With a working folder it moves there first (the log path may then be
// relative to it).
OL_CHILD(fault_big_append) {
  if (args.size() > 4 && ::chdir(args.at(4).c_str()) != 0) return 4;
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  if (!mutex.valid() || mutex.Wait() == platform::MutexWait::kFailed) return 2;
  platform::File file = platform::File::OpenExisting(Utf16(args.at(1)));
  if (!file.valid()) return 3;
  std::string data(static_cast<std::size_t>(std::stoll(args.at(3))), 'x');
  testsupport::WriteFile(args.at(2), "");
  mutex.AppendOwned(file, Utf16(args.at(1)), data.data(), data.size());
  testsupport::WriteFile(args.at(2) + ".done", "");
  for (;;) platform::SleepMs(1000);
}

class FaultPosixTest : public testsupport::TempDirTest {};

// A mutex file of another ABI (an i386 build's, seen by an x86-64 one) can exclude nobody of
// ours: opening a target of that name fails, says why on stderr (once per process), and writes
// nothing; once the file is gone, the target's next lines find a mutex of their own and are
// written.
TEST_F(FaultPosixTest, AMutexFileOfAnotherAbiIsSaidAloudAndLeftOnceItIsGone) {
  reliability::Watchdog watchdog(120);
  const std::string name = reliability::UniqueLogName("other-abi");
  const std::string mutexFile = MutexFileOf(name);
  {
    platform::NamedMutexHandle first = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    ASSERT_TRUE(first.valid());
  }
  struct stat st;
  if (::stat(mutexFile.c_str(), &st) != 0) GTEST_SKIP() << "the mutex folder is not /dev/shm here";
  // The other ABI's head: a zeroed mutex of its size, then the magic and this boot's id.
  std::string boot = testsupport::ReadFile("/proc/sys/kernel/random/boot_id");
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  const std::size_t theirs = sizeof(pthread_mutex_t) == 24 ? 40 : 24;
  std::string made(static_cast<std::size_t>(st.st_size), '\0');
  const std::uint64_t magic = 0x34584d4152564931ull;
  std::memcpy(&made[theirs], &magic, sizeof magic);
  std::memcpy(&made[theirs + 8], boot.data(), std::min<std::size_t>(boot.size(), 40));
  testsupport::WriteFile(mutexFile, made);

  const std::string said = PathOf("stderr.txt");
  const int saved = ::dup(2);
  const int capture = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(capture, 0);
  ::dup2(capture, 2);
  OpenTarget target(dir(), name, 0);
  OpenTarget second(dir(), name, 0);
  target.target.WriteEntry(40, nullptr, nullptr, nullptr, u"C", nullptr, nullptr, "refused",
                           nullptr, 0);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(capture);
  EXPECT_FALSE(target.ok) << "Open did not say that the mutex file is refused";
  EXPECT_FALSE(second.ok);
  const std::string text = testsupport::ReadFile(said);
  const std::size_t at = text.find("another ABI");
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("another ABI", at + 1), std::string::npos) << "said more than once";
  EXPECT_EQ(testsupport::ReadFile(PathOf(name)).find("refused"), std::string::npos);

  ASSERT_EQ(::unlink(mutexFile.c_str()), 0);
  // The target looks for its mutex again once a second: its lines come back on their own.
  for (int k = 0;; ++k) {
    target.target.WriteEntry(40, nullptr, nullptr, nullptr, u"C", nullptr, nullptr,
                             ("after " + std::to_string(k)).c_str(), nullptr, 0);
    if (testsupport::ReadFile(PathOf(name)).find("after ") != std::string::npos) break;
    platform::SleepMs(20);
  }
  ::unlink(mutexFile.c_str());
}

// The owner after a dead one undoes exactly the dead one's unfinished append, in whichever folder
// and encoding, and nothing else.
TEST_F(FaultPosixTest, TheNextOwnerUndoesOnlyTheDeadOwnersUnfinishedAppend) {
  reliability::Watchdog watchdog(240);
  struct Case {
    const char* what;
    bool otherFolder;  // the dead writer's file is the one of the same name in another folder
    int victimEncoding, repairerEncoding;
    bool complete;     // killed after its append was complete
    bool emptiedSince; // someone emptied the file between the death and the repair
    bool relative;     // the dead writer named its file relative to a working folder of its own
  };
  const Case cases[] = {
      {"UTF-16 log, append cut short, a UTF-16 writer repairs", false, 1, 1, false, false, false},
      {"a UTF-8 writer repairs a UTF-16 log (and writes UTF-16 there)", false, 1, 0, false, false,
       false},
      {"the dead writer's file is in another folder", true, 0, 1, false, false, false},
      {"a complete append is never cut", true, 1, 0, true, false, false},
      {"a file emptied since is left alone", false, 0, 0, false, true, false},
      {"a path relative to another working folder: the opening writer repairs through its own "
       "handle", false, 0, 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = reliability::UniqueLogName("repair");
    const std::string mine = PathOf("m-" + name);
    ASSERT_TRUE(testsupport::MakeDir(mine));
    const std::string theirs = c.otherFolder ? PathOf("t-" + name) : mine;
    if (c.otherFolder) {
      ASSERT_TRUE(testsupport::MakeDir(theirs));
    }
    const std::string victimPath = theirs + "/" + name, myPath = mine + "/" + name;
    reliability::PrefillLog(victimPath, 1, 200000, c.victimEncoding);
    if (c.otherFolder) reliability::PrefillLog(myPath, 2, 3000, c.repairerEncoding);
    const std::string victimBefore = testsupport::ReadFile(victimPath);
    const std::string myBefore = testsupport::ReadFile(myPath);

    const std::string flag = PathOf("flag-" + name);
    const long long bytes = c.complete ? 65536 : 64LL << 20;
    std::vector<std::string> victimArgs = {name, victimPath, flag, std::to_string(bytes)};
    if (c.relative) victimArgs = {name, name, flag, std::to_string(bytes), theirs};
    testsupport::ChildProcess child = testsupport::StartChild("fault_big_append", victimArgs);
    if (c.complete) {
      ASSERT_TRUE(reliability::WaitForFile(flag + ".done", 60000));
    } else {
      ASSERT_TRUE(reliability::WaitForFile(flag, 60000));
      // Killed once part of the append is in the file.
      const std::size_t start = victimBefore.size();
      for (int i = 0; i < 60000; ++i) {
        struct stat st;
        if (::stat(victimPath.c_str(), &st) == 0 &&
            static_cast<std::size_t>(st.st_size) > start + (1u << 20)) {
          break;
        }
        platform::SleepMs(1);
      }
    }
    child.Kill();
    const std::size_t deadSize = testsupport::ReadFile(victimPath).size();
    if (!c.complete) {
      ASSERT_LT(deadSize, victimBefore.size() + static_cast<std::size_t>(bytes));
    }
    if (c.emptiedSince) testsupport::WriteFile(victimPath, "\xEF\xBB\xBF");

    {
      OpenTarget writer(mine, name, c.repairerEncoding);
      ASSERT_TRUE(writer.ok);
      reliability::WriteTarget(writer.target, 0, "%s", "after");
    }
    const std::string victimAfter = testsupport::ReadFile(victimPath);
    const std::string myAfter = testsupport::ReadFile(myPath);
    if (c.emptiedSince) {
      EXPECT_EQ(victimAfter.substr(0, 3), "\xEF\xBB\xBF");
      EXPECT_GT(victimAfter.size(), 3u);
    } else if (c.complete) {
      EXPECT_EQ(victimAfter.size(), victimBefore.size() + static_cast<std::size_t>(bytes));
    } else if (c.otherFolder) {
      EXPECT_EQ(victimAfter, victimBefore);
    }
    // The repairing writer's own file: what it held, and then exactly its one line.
    const std::string base =
        c.otherFolder ? myBefore : (c.emptiedSince ? std::string("\xEF\xBB\xBF") : victimBefore);
    ASSERT_GE(myAfter.size(), base.size());
    EXPECT_TRUE(myAfter.compare(0, base.size(), base) == 0) << "something before was changed";
    // Its line is in the encoding of the file it went to, whatever the writer's.
    const int fileEncoding =
        c.otherFolder ? c.repairerEncoding : (c.emptiedSince ? 0 : c.victimEncoding);
    std::string text;
    ASSERT_TRUE(reliability::DecodeLog(myAfter.substr(base.size()), fileEncoding, text));
    std::vector<std::vector<std::string>> lines;
    ASSERT_TRUE(reliability::SplitLogLines(text, lines)) << text.substr(0, 200);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][9], "after");
    // ... and that line whole from its time stamp on: no stump of the dead writer before it.
    ASSERT_GE(text.size(), 3u);
    EXPECT_TRUE(text[0] >= '0' && text[0] <= '9' && text[2] == '/') << text.substr(0, 40);
  }
}

// A child in a mount namespace of its own, where it may mount small file systems. Exits
// kNoNamespace when it cannot make one (no root).
bool EnterPrivateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool MountTmpfs(const std::string& at, const char* size) {
  const std::string options = std::string("size=") + size + ",mode=0700";
  return ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Fills the file system of `folder` with a file "filler", leaving about `room` bytes free.
void Fill(const std::string& folder, std::size_t room) {
  const std::string filler = folder + "/filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
  }
  ::close(fd);
  // Give back what is asked for (tmpfs counts whole pages).
  struct stat st;
  ::stat(filler.c_str(), &st);
  ::truncate(filler.c_str(), st.st_size > static_cast<off_t>(room) ? st.st_size - room : 0);
}

// args: folder. The disk fills up in the middle of lines of about 4 KB; then room comes back.
OL_CHILD(fault_disk_full) {
  const std::string folder = args.at(0);
  if (!EnterPrivateMounts() || !MountTmpfs(folder, "1m")) return kNoNamespace;
  Fill(folder, 40000);
  const std::string name = reliability::UniqueLogName("full");
  const int first = reliability::kLongLineIdBase + 1, second = reliability::kLongLineIdBase + 2;
  {
    OpenTarget writer(folder, name, 0);
    if (!writer.ok) return 10;
    for (int seq = 0; seq < 40; ++seq) {
      reliability::WriteTarget(writer.target, 0, "%s",
                               reliability::StressMessage(first, seq).c_str());
    }
    ::unlink((folder + "/filler").c_str());
    for (int seq = 0; seq < 20; ++seq) {
      reliability::WriteTarget(writer.target, 0, "%s",
                               reliability::StressMessage(second, seq).c_str());
    }
  }
  std::string text;
  reliability::DecodeLog(testsupport::ReadFile(folder + "/" + name), 0, text);
  const reliability::LogReport report = reliability::CheckLog(text);
  for (const std::string& e : report.errors) std::fprintf(stderr, "%s\n", e.c_str());
  const auto firstLines = report.writers.count(first) ? report.writers.at(first).count : 0;
  const auto secondLines = report.writers.count(second) ? report.writers.at(second).count : 0;
  std::printf("[ figures  ] disk full: 40 lines of 4 KB into 40 KB of room, then 20 more after "
              "room came back: %lld and %lld whole lines found, %zu torn or glued\n",
              static_cast<long long>(firstLines), static_cast<long long>(secondLines),
              report.errors.size());
  if (!report.errors.empty()) return 11;
  if (firstLines < 1 || firstLines >= 40) return 12;  // the disk did fill up
  return secondLines == 20 ? 0 : 13;
}

// args: folder. The disk fills up inside a write that carries lines other writers handed over:
// it is taken back, and the lines go out one by one, as many whole ones as fit.
OL_CHILD(fault_disk_full_joined) {
  const std::string folder = args.at(0);
  if (!EnterPrivateMounts() || !MountTmpfs(folder, "1m")) return kNoNamespace;
  const std::string name = reliability::UniqueLogName("full-joined");
  const std::string path = folder + "/" + name;
  testsupport::WriteFile(path, "head\n");
  Fill(folder, 8192);
  platform::NamedMutexHandle owner = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
  platform::File file = platform::File::OpenExisting(Utf16(path));
  if (!owner.valid() || !file.valid() || owner.Wait() != platform::MutexWait::kAcquired) return 10;
  if (!owner.AppendOwned(file, Utf16(path), "first\n", 6)) return 11;
  auto lineOf = [](int k) { return std::string(1, static_cast<char>('a' + k)) + std::string(3998, '.') + "\n"; };
  constexpr int kWaiters = 3;
  std::vector<std::thread> waiters;
  int results[kWaiters] = {};
  for (int k = 0; k < kWaiters; ++k) {
    waiters.emplace_back([&, k] {
      platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
      platform::File own = platform::File::OpenExisting(Utf16(path));
      const std::string line = lineOf(k + 1);
      results[k] = static_cast<int>(mutex.WaitOrHandOver(own, line.data(), line.size()));
      if (results[k] != static_cast<int>(platform::MutexWait::kHandedOver)) mutex.Release();
    });
  }
  for (int i = 0; i < 60000 && owner.LinesWaiting() < kWaiters; ++i) platform::SleepMs(1);
  if (owner.LinesWaiting() != kWaiters) return 12;
  const std::string mine = lineOf(0);
  const bool ownWritten = owner.AppendOwned(file, Utf16(path), mine.data(), mine.size());
  owner.Release();
  for (auto& t : waiters) t.join();
  for (int r : results) {
    if (r != static_cast<int>(platform::MutexWait::kHandedOver)) return 13;
  }
  // Whole lines only, each once, the owner's first; the disk did fill up.
  const std::string text = testsupport::ReadFile(path);
  if (text.compare(0, 11, "head\nfirst\n") != 0) return 14;
  std::size_t at = 11;
  int whole = 0;
  bool seen[kWaiters + 1] = {};
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos || end - at != 3999) return 15;  // a stump
    const int k = text[at] - 'a';
    if (k < 0 || k > kWaiters || seen[k] || text.substr(at, 4000) != lineOf(k)) return 16;
    seen[k] = true;
    ++whole;
    at = end + 1;
  }
  std::printf("[ figures  ] disk full inside a write of 4 lines of 4 KB (the owner's and 3 handed "
              "over) with about 12 KB of room: taken back, then %d whole lines one by one; the "
              "owner's own %s\n",
              whole, ownWritten ? "written" : "dropped");
  if (!ownWritten || !seen[0]) return 17;
  return whole >= 1 && whole < 4 ? 0 : 18;
}

// args: folder. /dev/shm has no room for a new mutex file.
OL_CHILD(fault_shm_full) {
  if (!EnterPrivateMounts() || !MountTmpfs("/dev/shm", "64k")) return kNoNamespace;
  Fill("/dev/shm", 0);
  const std::string name = reliability::UniqueLogName("shm");
  OpenTarget writer(args.at(0), name, 0);
  if (!writer.ok) return 10;  // the target opens all the same
  reliability::WriteTarget(writer.target, 0, "%s", "dropped: no mutex");
  return 0;
}

void RunInNamespace(const char* child, const std::vector<std::string>& args) {
  testsupport::ChildProcess process = testsupport::StartChild(child, args);
  const int code = process.Wait();
  if (code == kNoNamespace) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(code, 0) << "exit status (-1: killed by a signal)";
}

TEST_F(FaultPosixTest, AFullDiskLeavesNoPartOfALine) {
  RunInNamespace("fault_disk_full", {dir()});
}

TEST_F(FaultPosixTest, AFullDiskInsideAJoinedWriteLeavesWholeLinesOnly) {
  RunInNamespace("fault_disk_full_joined", {dir()});
}

TEST_F(FaultPosixTest, AFullDevShmFailsTheMutexCleanlyInsteadOfCrashing) {
  RunInNamespace("fault_shm_full", {dir()});
}

// The log path removed, renamed, or taken by a folder, a FIFO or a link while a writer runs: within
// about a second the writer writes to the file at the path again, never hangs, and never writes
// through a link.
TEST_F(FaultPosixTest, TheWriterFollowsItsPathWhenTheFileIsRemovedOrReplaced) {
  reliability::Watchdog watchdog(120);
  enum class Action { kRemove, kRename, kFolder, kFifo, kLink };
  struct Case {
    const char* what;
    Action action;
  };
  const Case cases[] = {{"removed", Action::kRemove},
                        {"renamed", Action::kRename},
                        {"a folder in its place", Action::kFolder},
                        {"a FIFO in its place", Action::kFifo},
                        {"a link in its place", Action::kLink}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = reliability::UniqueLogName("path");
    const std::string path = PathOf(name), moved = PathOf("moved-" + name);
    const std::string elsewhere = PathOf("elsewhere-" + name);
    OpenTarget writer(dir(), name, 1);
    ASSERT_TRUE(writer.ok);
    reliability::WriteTarget(writer.target, 0, "%s", "before");
    switch (c.action) {
      case Action::kRemove: ASSERT_EQ(::unlink(path.c_str()), 0); break;
      case Action::kRename: ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0); break;
      case Action::kFolder:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        break;
      case Action::kFifo:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Action::kLink:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        testsupport::WriteFile(elsewhere, "keep");
        ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
        break;
    }
    platform::SleepMs(1100);
    reliability::WriteTarget(writer.target, 0, "%s", "after");
    if (c.action == Action::kFolder || c.action == Action::kFifo || c.action == Action::kLink) {
      // Nowhere to write: the line is dropped; once the path is free again, a new file is made.
      if (c.action == Action::kFolder) {
        ASSERT_EQ(::rmdir(path.c_str()), 0);
      } else {
        ASSERT_EQ(::unlink(path.c_str()), 0);
      }
      if (c.action == Action::kLink) {
        EXPECT_EQ(testsupport::ReadFile(elsewhere), "keep");
      }
      platform::SleepMs(1100);
      reliability::WriteTarget(writer.target, 0, "%s", "after");
    }
    std::string text;
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "a new file with its mark";
    ASSERT_TRUE(reliability::DecodeLog(bytes, 1, text));
    std::vector<std::vector<std::string>> lines;
    ASSERT_TRUE(reliability::SplitLogLines(text, lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][9], "after");
    if (c.action == Action::kRename) {
      ASSERT_TRUE(reliability::DecodeLog(testsupport::ReadFile(moved), 1, text));
      ASSERT_TRUE(reliability::SplitLogLines(text, lines));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0][9], "before");
    }
  }
}

// An exclusive flock on the log (held by anyone) fails a new writer's open at once, as a sharing
// violation would, instead of stalling it; a writer that has the file open goes on.
TEST_F(FaultPosixTest, AnExclusiveLockOnTheLogFailsTheOpenAtOnce) {
  reliability::Watchdog watchdog(60);
  const std::string name = reliability::UniqueLogName("flock");
  OpenTarget early(dir(), name, 0);
  ASSERT_TRUE(early.ok);
  early.target.Close();
  int fd = ::open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  OpenTarget late(dir(), name, 0);
  EXPECT_FALSE(late.ok);
  ::close(fd);
  OpenTarget after(dir(), name, 0);
  EXPECT_TRUE(after.ok);
}

// Root can make files of another user; as that user does in a shared temporary folder.
constexpr uid_t kOtherUid = 65534;

TEST_F(FaultPosixTest, AnotherUsersLogOrMarkerIsNeitherWrittenNorObeyed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  const std::string name = reliability::UniqueLogName("foreign");
  const std::string path = PathOf(name);
  testsupport::WriteFile(path, "\xEF\xBB\xBF" "theirs\r\n");
  ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherUid), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  OpenTarget writer(dir(), name, 0);
  EXPECT_FALSE(writer.ok);
  EXPECT_EQ(testsupport::ReadFile(path), "\xEF\xBB\xBF" "theirs\r\n");

  // A UTF-16 writer neither moves their file aside nor writes into it.
  OpenTarget wide(dir(), name, 1);
  EXPECT_FALSE(wide.ok);
  EXPECT_EQ(testsupport::ReadFile(path), "\xEF\xBB\xBF" "theirs\r\n");
  EXPECT_EQ(testsupport::ListDir(dir()).size(), 1u);

  const std::string marker = PathOf("kel.trace");
  testsupport::WriteFile(marker, "");
  ASSERT_EQ(::chown(marker.c_str(), kOtherUid, kOtherUid), 0);
  OpenTarget probe(dir(), "x.log", 0);
  ASSERT_TRUE(probe.ok);
  probe.target.SetThreshold(30);
  probe.target.WriteEntry(20, nullptr, nullptr, nullptr, u"C", nullptr, nullptr, "debug", nullptr,
                          0);
  ASSERT_EQ(::chown(marker.c_str(), 0, 0), 0);
  probe.target.SetThreshold(30);
  probe.target.WriteEntry(20, nullptr, nullptr, nullptr, u"C", nullptr, nullptr, "trace", nullptr,
                          0);
  std::string text;
  ASSERT_TRUE(reliability::DecodeLog(testsupport::ReadFile(PathOf("x.log")), 0, text));
  EXPECT_EQ(text.find("| debug"), std::string::npos) << "another user's marker was obeyed";
  EXPECT_NE(text.find("| trace"), std::string::npos) << "our own marker was not obeyed";
}

// args: folder, log name. Writes one line and says whether it is there.
OL_CHILD(fault_write_one) {
  OpenTarget writer(args.at(0), args.at(1), 0);
  if (!writer.ok) return 10;
  reliability::WriteTarget(writer.target, 0, "%s", "mine");
  const std::string bytes = testsupport::ReadFile(args.at(0) + "/" + args.at(1));
  return bytes.find("| mine\r\n") != std::string::npos ? 0 : 11;
}

// Another user who makes "/dev/shm/ivra-<uid>" first does not switch our logging off.
TEST_F(FaultPosixTest, ASquattedMutexFolderDoesNotSwitchLoggingOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  const uid_t victim = 65533;
  const std::string squatted = "/dev/shm/ivra-" + std::to_string(victim);
  const std::string fallback = "/tmp/ivra-" + std::to_string(victim);
  ::rmdir(squatted.c_str());
  testsupport::RemoveTree(fallback);
  ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);
  ASSERT_EQ(::chown(squatted.c_str(), kOtherUid, kOtherUid), 0);
  const std::string folder = PathOf("victim");
  ASSERT_TRUE(testsupport::MakeDir(folder));
  ASSERT_EQ(::chown(folder.c_str(), victim, victim), 0);
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  const std::string uid = std::to_string(victim);
  testsupport::ChildProcess child = testsupport::ChildProcess::Start(
      "/usr/bin/setpriv", {"--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                           testsupport::SelfPath(), "--ol-child", "fault_write_one", folder,
                           reliability::UniqueLogName("squat")});
  const int code = child.Wait();
  ::rmdir(squatted.c_str());
  testsupport::RemoveTree(fallback);
  if (code == 126 || code == 127) GTEST_SKIP() << "the test program cannot run as uid " << uid;
  EXPECT_EQ(code, 0);
}

// Damage done to the mutex file by the same user: none of it hangs a writer or stops logging.
TEST_F(FaultPosixTest, ADamagedMutexFileIsReplacedAndWaitersMoveOn) {
  reliability::Watchdog watchdog(120);
  const std::string name = reliability::UniqueLogName("damage");
  const std::string file = MutexFileOf(name);
  {
    platform::NamedMutexHandle first = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    ASSERT_TRUE(first.valid());
  }
  // Cut short: the next opener replaces it rather than touching a page beyond its end.
  ASSERT_EQ(::truncate(file.c_str(), 0), 0);
  platform::NamedMutexHandle opener = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
  ASSERT_TRUE(opener.valid());
  EXPECT_EQ(opener.Wait(), platform::MutexWait::kAcquired);
  opener.Release();

  // Garbage over the mutex, the magic word intact: the lock is refused, the file replaced.
  {
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string garbage(sizeof(pthread_mutex_t), '\xA5');
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 0),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
  }
  EXPECT_NE(opener.Wait(), platform::MutexWait::kFailed);
  opener.Release();

  // An exclusive flock on the mutex file blocks nobody.
  int fd = ::open(MutexFileOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  platform::NamedMutexHandle late = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
  ASSERT_TRUE(late.valid());
  EXPECT_EQ(late.Wait(), platform::MutexWait::kAcquired);
  late.Release();
  ::close(fd);
}

// Zeroed under a holder, with a waiter: the waiter moves to a new file within seconds.
TEST_F(FaultPosixTest, AWaiterOnAMutexFileZeroedUnderItsHolderMovesToANewFile) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer builds wait without looking at the mutex file";
#endif
  reliability::Watchdog watchdog(120);
  const std::string name = reliability::UniqueLogName("zeroed");
  const std::string file = MutexFileOf(name);
  const std::string flag = PathOf("held");
  testsupport::ChildProcess holder = testsupport::StartChild("crash_mutex_holder", {name, flag});
  ASSERT_TRUE(reliability::WaitForFile(flag, 60000));
  platform::MutexWait got = platform::MutexWait::kFailed;
  std::atomic<long> tid{0};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    platform::NamedMutexHandle w = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    tid.store(testsupport::ThreadId());
    got = w.Wait();
    w.Release();
    done.store(true);
  });
  // Until the waiter sleeps in its wait for the held mutex.
  while (!done.load() && !testsupport::ThreadAsleep(tid.load())) platform::SleepMs(1);
  {
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string zeros(4096, '\0');
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), 4096);
    ::close(fd);
  }
  waiter.join();
  EXPECT_EQ(got, platform::MutexWait::kAcquired);
  holder.Kill();
}

}  // namespace
