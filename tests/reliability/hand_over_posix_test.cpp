// Lines handed to the owner of the mutex: a waiting writer's line goes out with the owner's own in
// one write, only into the same file, and an owner that dies around that write leaves every line
// in the file once: cut back and appended again by its writer, or kept whole and not written twice.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/named_mutex.h"
#include "proc_state_posix.h"
#include "stress_writer.h"
#include "test_support.h"
#include "watchdog.h"

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

namespace {

using testsupport::Utf16;

constexpr int kNoNamespace = 77;

// The UTF-16LE bytes of an ASCII text, as a UTF-16 log holds its lines.
std::string WideBytes(const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

// Waits until `mutex` shows `n` lines left for its owner.
bool WaitForLines(const platform::NamedMutexHandle& mutex, unsigned n) {
  for (int i = 0; i < 60000; ++i) {
    if (mutex.LinesWaiting() >= n) return true;
    platform::SleepMs(1);
  }
  return false;
}

// Waits (a minute at most) until the file at `path` holds more than `bytes` bytes: part of a long
// write is in.
void WaitForSizeOver(const std::string& path, std::size_t bytes) {
  for (int i = 0; i < 60000; ++i) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) > bytes) return;
    platform::SleepMs(1);
  }
}

// A writer on its own handle and thread: hands `line` over or, once owner, appends it itself.
struct Waiter {
  platform::NamedMutexHandle mutex;
  platform::File file;
  std::u16string path;
  std::string line;
  std::atomic<int> result{-1};
  std::thread thread;

  Waiter(const std::string& name, const std::string& filePath, std::string text)
      : mutex(platform::NamedMutexHandle::CreateOrOpen(Utf16(name))),
        file(platform::File::OpenExisting(Utf16(filePath))),
        path(Utf16(filePath)),
        line(std::move(text)) {}
  void Start() {
    thread = std::thread([this] {
      const platform::MutexWait wait = mutex.WaitOrHandOver(file, line.data(), line.size());
      if (wait == platform::MutexWait::kAcquired || wait == platform::MutexWait::kAbandoned) {
        mutex.RepairUnfinishedAppend();
        mutex.AppendOwned(file, path, line.data(), line.size());
        mutex.Release();
      }
      result = static_cast<int>(wait);
    });
  }
  int Join() {
    thread.join();
    return result;
  }
};

class HandOverTest : public testsupport::TempDirTest {};

TEST_F(HandOverTest, AWaitingLineGoesOutWithTheOwnersOnlyIntoTheSameFile) {
  reliability::Watchdog watchdog(120);
  enum class Outcome { kHandedOver, kNeverLeft, kLeftButNotTaken };
  struct Case {
    const char* what;
    bool waiterElsewhere;  // the waiter's file has the owner's file's name, in another folder
    bool ownerElsewhere;   // the owner's second line goes to that other file
    std::size_t waiterLength;
    Outcome outcome;
  };
  const Case cases[] = {
      {"the same file: one write for both lines", false, false, 40, Outcome::kHandedOver},
      {"a file of the same name in another folder: each writes its own", true, false, 40,
       Outcome::kNeverLeft},
      {"a line larger than a slot: its writer waits and writes it", false, false, 5000,
       Outcome::kNeverLeft},
      {"the owner's next write goes to another file: the line is not carried into it", false,
       true, 40, Outcome::kLeftButNotTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = reliability::UniqueLogName("handover");
    const std::string mine = PathOf("m-" + name), theirs = PathOf("t-" + name);
    ASSERT_TRUE(testsupport::MakeDir(mine));
    ASSERT_TRUE(testsupport::MakeDir(theirs));
    const std::string myPath = mine + "/" + name, otherPath = theirs + "/" + name;
    testsupport::WriteFile(myPath, "head\n");
    testsupport::WriteFile(otherPath, "other\n");

    platform::NamedMutexHandle owner = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    ASSERT_TRUE(owner.valid());
    platform::File file = platform::File::OpenExisting(Utf16(myPath));
    platform::File other = platform::File::OpenExisting(Utf16(otherPath));
    ASSERT_TRUE(file.valid() && other.valid());
    ASSERT_EQ(owner.Wait(), platform::MutexWait::kAcquired);
    ASSERT_TRUE(owner.AppendOwned(file, Utf16(myPath), "first\n", 6));

    const std::string waiterLine = std::string(c.waiterLength - 1, 'w') + "\n";
    const platform::NamedMutexHandle::HandOverCounts before = platform::NamedMutexHandle::Counts();
    Waiter waiter(name, c.waiterElsewhere ? otherPath : myPath, waiterLine);
    ASSERT_TRUE(waiter.mutex.valid() && waiter.file.valid());
    waiter.Start();
    if (c.outcome == Outcome::kNeverLeft) {
      // Nothing to wait for: the line is never left. Give the waiter time to be wrong.
      platform::SleepMs(100);
      EXPECT_EQ(owner.LinesWaiting(), 0u);
    } else {
      ASSERT_TRUE(WaitForLines(owner, 1));
    }
    if (c.ownerElsewhere) {
      ASSERT_TRUE(owner.AppendOwned(other, Utf16(otherPath), "second\n", 7));
    } else {
      ASSERT_TRUE(owner.AppendOwned(file, Utf16(myPath), "second\n", 7));
    }
    ASSERT_TRUE(owner.Release());
    const int result = waiter.Join();
    const platform::NamedMutexHandle::HandOverCounts after = platform::NamedMutexHandle::Counts();

    std::string mineExpected = "head\nfirst\n", otherExpected = "other\n";
    (c.ownerElsewhere ? otherExpected : mineExpected) += "second\n";
    (c.waiterElsewhere ? otherExpected : mineExpected) += waiterLine;
    EXPECT_EQ(testsupport::ReadFile(myPath), mineExpected);
    EXPECT_EQ(testsupport::ReadFile(otherPath), otherExpected);
    if (c.outcome == Outcome::kHandedOver) {
      EXPECT_EQ(result, static_cast<int>(platform::MutexWait::kHandedOver));
      EXPECT_EQ(after.handedOver - before.handedOver, 1u);
      EXPECT_EQ(after.appendedForOthers - before.appendedForOthers, 1u);
    } else {
      EXPECT_EQ(result, static_cast<int>(platform::MutexWait::kAcquired));
      EXPECT_EQ(after.handedOver, before.handedOver);
    }
    EXPECT_EQ(owner.LinesWaiting(), 0u);
  }
}

// args: mutex name, log path, flag file, bytes of its own line. Takes the mutex, appends a first
// line (so that waiters know the file), makes "<flag>", waits until a line is left for it, then
// appends its own line of `bytes` bytes together with it; then waits to be killed.
OL_CHILD(hand_over_owner) {
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  if (!mutex.valid() || mutex.Wait() == platform::MutexWait::kFailed) return 2;
  platform::File file = platform::File::OpenExisting(Utf16(args.at(1)));
  if (!file.valid()) return 3;
  if (!mutex.AppendOwned(file, Utf16(args.at(1)), "owner-first\n", 12)) return 4;
  testsupport::WriteFile(args.at(2), "");
  while (mutex.LinesWaiting() == 0) platform::SleepMs(1);
  std::string own(static_cast<std::size_t>(std::stoll(args.at(3))) - 1, 'o');
  own.push_back('\n');
  mutex.AppendOwned(file, Utf16(args.at(1)), own.data(), own.size());
  testsupport::WriteFile(args.at(2) + ".done", "");
  for (;;) platform::SleepMs(1000);
}

enum class KillAt {
  kWriteEntry,  // as the write begins: nothing written
  kInside,      // part of a 64 MiB write in the file
  kWriteReturn, // the write whole, the lines not yet marked done
};

#if defined(__x86_64__)
// Traces `pid` (a child of ours), runs `traced`, and lets the child run to the entry to or the
// return from its next system call `number`, where it stays stopped. False when it could not be
// traced.
template <typename Traced>
bool StopAtSystemCall(pid_t pid, long number, bool atReturn, Traced traced) {
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) != 0) {
    return false;
  }
  if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  traced();
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) return false;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;  // not a system call stop
    user_regs_struct regs;
    if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
    const bool isIt = static_cast<long>(regs.orig_rax) == number;
    // At the entry to a system call its return value slot holds -ENOSYS.
    const bool entering = static_cast<long>(regs.rax) == -ENOSYS;
    if (isIt && entering != atReturn) return true;
  }
}

template <typename Traced>
bool StopAtWritev(pid_t pid, bool atReturn, Traced traced) {
  return StopAtSystemCall(pid, SYS_writev, atReturn, traced);
}

// As StopAtWritev, and kills the child there.
template <typename Traced>
bool KillAtWritev(pid_t pid, bool atReturn, Traced traced) {
  if (!StopAtWritev(pid, atReturn, traced)) return false;
  ::kill(pid, SIGKILL);
  return true;
}

// Runs one instruction of a traced child that is stopped.
bool StepOneInstruction(pid_t pid) {
  if (::ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status);
}
#endif

TEST_F(HandOverTest, AnOwnerKilledAroundItsJoinedWriteLeavesEachLineOnce) {
  reliability::Watchdog watchdog(240);
  struct Case {
    const char* what;
    KillAt at;
    bool longPath;  // a path longer than the mutex's record keeps (2,047 bytes)
  };
  const Case cases[] = {
      {"killed as its write begins: the waiter writes its line itself", KillAt::kWriteEntry,
       false},
      {"killed inside its write: cut back, the waiter writes its line itself", KillAt::kInside,
       false},
      {"killed once its write returned: the waiter's line is in, and not written again",
       KillAt::kWriteReturn, false},
      {"a long path, killed as its write begins: the waiter writes its line itself",
       KillAt::kWriteEntry, true},
      {"a long path, killed inside its write: cut back, the waiter writes its line itself",
       KillAt::kInside, true},
      {"a long path, killed once its write returned: the waiter's line is in once",
       KillAt::kWriteReturn, true},
  };
  // The cases that stop the owner at a system call need ptrace; where it cannot be had, those are
  // left out and the test skips at the end, once the others have run.
  std::string cannot;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#if !defined(__x86_64__)
    if (c.at != KillAt::kInside) {
      cannot = "stopping a process at its system calls is written for x86-64 only";
      continue;
    }
#endif
    const std::string name = reliability::UniqueLogName("handover-kill");
    std::string folder = PathOf("f-" + name);
    ASSERT_TRUE(testsupport::MakeDir(folder));
    while (c.longPath && folder.size() < 2200) {
      folder += "/" + std::string(200, 'd');
      ASSERT_TRUE(testsupport::MakeDir(folder));
    }
    const std::string path = folder + "/" + name;
    reliability::PrefillLog(path, 1, 100000, 0);
    const std::string before = testsupport::ReadFile(path) + "owner-first\n";
    const std::string flag = PathOf("flag-" + name);
    const long long bytes = c.at == KillAt::kInside ? 64LL << 20 : 100;
    testsupport::ChildProcess child =
        testsupport::StartChild("hand_over_owner", {name, path, flag, std::to_string(bytes)});
    ASSERT_TRUE(reliability::WaitForFile(flag, 60000));

    Waiter waiter(name, path, "waiter-line\n");
    ASSERT_TRUE(waiter.mutex.valid() && waiter.file.valid());
    if (c.at == KillAt::kInside) {
      waiter.Start();
      // Killed once part of the write is in the file.
      WaitForSizeOver(path, before.size() + (1u << 20));
      child.Kill();
      ASSERT_LT(testsupport::ReadFile(path).size(), before.size() + static_cast<std::size_t>(bytes))
          << "the write was whole before the kill";
    } else {
#if defined(__x86_64__)
      // The waiter leaves its line once the owner is traced, so that its writev is not missed.
      bool started = false;
      const bool killed = KillAtWritev(static_cast<pid_t>(child.pid()),
                                       c.at == KillAt::kWriteReturn, [&] {
                                         waiter.Start();
                                         started = true;
                                       });
      child.Kill();
      if (!killed) {
        if (started) waiter.Join();
        cannot = "cannot trace a child process here";
        continue;
      }
#endif
    }
    const int result = waiter.Join();
    const std::string after = testsupport::ReadFile(path);
    if (c.at == KillAt::kWriteReturn) {
      EXPECT_EQ(result, static_cast<int>(platform::MutexWait::kHandedOver));
      EXPECT_EQ(after, before + std::string(99, 'o') + "\nwaiter-line\n");
    } else {
      EXPECT_EQ(result, static_cast<int>(platform::MutexWait::kAbandoned));
      EXPECT_EQ(after, before + "waiter-line\n");
    }
  }
  if (!cannot.empty()) GTEST_SKIP() << cannot << ": the cases killed at a system call did not run";
}

// An owner marks the lines it carried done just before its append's record is closed. Its
// writers free their slots as soon as they see their lines done, and the next line of the same
// writer takes the same slot again while the owner still holds the mutex. An owner killed between
// the two leaves a record that names that slot: the repair must not take the new line, never
// written, for the one the dead owner appended.
TEST_F(HandOverTest, ALineLeftInASlotFreedJustBeforeItsOwnerDiedIsAppendedOnce) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "stopping a process at its instructions is written for x86-64 only";
#else
  reliability::Watchdog watchdog(240);
  const std::string name = reliability::UniqueLogName("handover-reuse");
  const std::string path = PathOf(name);
  testsupport::WriteFile(path, "head\n");
  const std::string flag = PathOf("flag-" + name);
  testsupport::ChildProcess child =
      testsupport::StartChild("hand_over_owner", {name, path, flag, "100"});
  ASSERT_TRUE(reliability::WaitForFile(flag, 60000));
  platform::NamedMutexHandle watch = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
  ASSERT_TRUE(watch.valid());

  // One writer thread, two lines: the second only once told, so that it takes the slot the first
  // one left (a thread starts its search for a free slot at the same slot every time).
  Waiter waiter(name, path, "waiter-first\n");
  ASSERT_TRUE(waiter.mutex.valid() && waiter.file.valid());
  const std::string second = "waiter-second\n";
  std::atomic<int> firstResult{-1}, secondResult{-1};
  std::atomic<bool> go{false};
  auto handOver = [&](const std::string& line) {
    const platform::MutexWait wait =
        waiter.mutex.WaitOrHandOver(waiter.file, line.data(), line.size());
    if (wait == platform::MutexWait::kAcquired || wait == platform::MutexWait::kAbandoned) {
      waiter.mutex.RepairUnfinishedAppend();
      waiter.mutex.AppendOwned(waiter.file, waiter.path, line.data(), line.size());
      waiter.mutex.Release();
    }
    return static_cast<int>(wait);
  };
  const pid_t pid = static_cast<pid_t>(child.pid());
  // However the test ends: the writer let go on, the owner killed, the writer joined.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    go = true;
    child.Kill();
    if (waiter.thread.joinable()) waiter.thread.join();
  }};
  const bool stopped = StopAtWritev(pid, true, [&] {
    waiter.thread = std::thread([&] {
      firstResult = handOver(waiter.line);
      while (!go) platform::SleepMs(1);
      secondResult = handOver(second);
    });
  });
  if (!stopped) GTEST_SKIP() << "cannot trace a child process here";
  // The owner's joined write returned. Up to the moment its first line is marked done: the ready
  // bits go first (seen at once), then the slot's state (seen by the waiting writer, who naps
  // 5 ms at most between looks; should it be slower, the owner goes a few instructions further,
  // and the test may pass where it should not, but never the other way round).
  bool stepped = true;
  for (int i = 0; i < 1000000 && stepped && watch.LinesWaiting() != 0; ++i) {
    stepped = StepOneInstruction(pid);
  }
  ASSERT_TRUE(stepped);
  ASSERT_EQ(watch.LinesWaiting(), 0u);
  int steps = 0;
  for (; steps < 20000 && stepped && firstResult < 0; ++steps) {
    stepped = StepOneInstruction(pid);
    for (int k = 0; k < 20 && firstResult < 0; ++k) platform::SleepMs(1);
  }
  ASSERT_TRUE(stepped);
  std::printf("instructions from the ready bits to the slot marked done: %d\n", steps);
  ASSERT_EQ(firstResult, static_cast<int>(platform::MutexWait::kHandedOver));
  // The second line goes into the same slot while the stopped owner still holds the mutex.
  go = true;
  ASSERT_TRUE(WaitForLines(watch, 1));
  child.Kill();
  waiter.thread.join();

  EXPECT_EQ(testsupport::ReadFile(path), "head\nowner-first\n" + std::string(99, 'o') +
                                             "\nwaiter-first\n" + second);
  EXPECT_EQ(secondResult, static_cast<int>(platform::MutexWait::kAbandoned));
  EXPECT_EQ(watch.LinesWaiting(), 0u);
#endif
}

// args: mutex name, log path, line. Hands the line over (exit 0), or writes it itself once owner
// (exit 10).
OL_CHILD(hand_over_waiter) {
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  platform::File file = platform::File::OpenExisting(Utf16(args.at(1)));
  if (!mutex.valid() || !file.valid()) return 2;
  const std::string& line = args.at(2);
  const platform::MutexWait wait = mutex.WaitOrHandOver(file, line.data(), line.size());
  if (wait == platform::MutexWait::kFailed) return 3;
  if (wait != platform::MutexWait::kHandedOver) {
    mutex.RepairUnfinishedAppend(&file);
    mutex.AppendOwned(file, Utf16(args.at(1)), line.data(), line.size());
    mutex.Release();
    return 10;  // written by itself
  }
  return 0;
}

// Writers B and O work in one folder with a relative log path; O owns the mutex and is killed as
// its write that carries B's line begins. The next owner works in another folder with the same
// relative path: it must find O's file (or, where it cannot, leave B's line to B), never take B's
// line for written.
TEST_F(HandOverTest, ALineCarriedByADeadOwnerIsSettledInItsOwnFileFromAnyFolder) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "stopping a process at its system calls is written for x86-64 only";
#else
  reliability::Watchdog watchdog(120);
  struct Case {
    const char* what;
    bool renamed;  // the file renamed after the kill: found by nobody but its writer
  };
  const Case cases[] = {
      {"the next owner works in another folder: it finds the file by its recorded path", false},
      {"the file renamed meanwhile: its own writer settles the append", true},
  };
  const std::string home = testsupport::CurrentDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = reliability::UniqueLogName("order-relative");
    const std::string c1 = PathOf("c1-" + name), c2 = PathOf("c2-" + name);
    const std::string relative = "logs/" + name;
    for (const std::string& folder : {c1, c2}) {
      ASSERT_TRUE(testsupport::MakeDir(folder) && testsupport::MakeDir(folder + "/logs"));
      testsupport::WriteFile(folder + "/" + relative, "head\n");
    }
    const std::string flag = PathOf("flag-" + name);
    platform::NamedMutexHandle watch = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    ASSERT_TRUE(watch.valid());

    ASSERT_TRUE(testsupport::SetCurrentDir(c1));
    testsupport::ChildProcess owner =
        testsupport::StartChild("hand_over_owner", {name, relative, flag, "100"});
    ASSERT_TRUE(testsupport::SetCurrentDir(home));
    ASSERT_TRUE(reliability::WaitForFile(flag));
    // The waiter leaves its line once the owner is traced, and is held then, so that the owner in
    // the other folder comes after the killed one, before the waiter.
    testsupport::ChildProcess waiter;
    const bool killed = KillAtWritev(static_cast<pid_t>(owner.pid()), false, [&] {
      testsupport::SetCurrentDir(c1);
      waiter = testsupport::StartChild("hand_over_waiter", {name, relative, "b-line\n"});
      testsupport::SetCurrentDir(home);
      for (int i = 0; i < 60000 && watch.LinesWaiting() == 0; ++i) platform::SleepMs(1);
      ::kill(static_cast<pid_t>(waiter.pid()), SIGSTOP);
    });
    owner.Kill();
    if (!killed) {
      ::kill(static_cast<pid_t>(waiter.pid()), SIGCONT);
      GTEST_SKIP() << "cannot trace a child process here";
    }
    const std::string c1Log = c1 + "/" + relative;
    const std::string found = c.renamed ? c1Log + ".old" : c1Log;
    if (c.renamed) {
      ASSERT_EQ(::rename(c1Log.c_str(), found.c_str()), 0);
    }

    testsupport::ChildProcess other =
        testsupport::StartChild("order_owner_elsewhere", {c2, name, relative, "c-line\n"});
    EXPECT_EQ(other.Wait(), 0);
    ::kill(static_cast<pid_t>(waiter.pid()), SIGCONT);
    const int waited = waiter.Wait();
    EXPECT_EQ(waited, 10) << "the waiter was told its line was written";

    EXPECT_EQ(testsupport::ReadFile(found), "head\nowner-first\nb-line\n");
    EXPECT_EQ(testsupport::ReadFile(c2 + "/" + relative), "head\nc-line\n");
  }
#endif
}

// args: mutex name, log path relative to the working folder, line, go flag. Makes "<go
// flag>.ready"; once "<go flag>" exists, takes the mutex and appends the line as owner (the test
// stops it on the way).
OL_CHILD(hand_over_first_append) {
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  platform::File file = platform::File::OpenExisting(Utf16(args.at(1)));
  if (!mutex.valid() || !file.valid()) return 2;
  testsupport::WriteFile(args.at(3) + ".ready", "");
  if (!reliability::WaitForFile(args.at(3))) return 3;
  if (mutex.Wait() == platform::MutexWait::kFailed) return 4;
  mutex.RepairUnfinishedAppend(&file);
  const std::string& line = args.at(2);
  mutex.AppendOwned(file, Utf16(args.at(1)), line.data(), line.size());
  mutex.Release();
  return 0;
}

// args: mutex name, log path, bytes. Takes the mutex and appends one line of `bytes` bytes as
// owner; then waits to be killed.
// args: mutex name, log path, bytes, and optionally the line's first characters and "utf16".
// Appends one line of that many bytes as owner and stays inside the write until killed.
OL_CHILD(hand_over_long_append) {
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  platform::File file = platform::File::OpenExisting(Utf16(args.at(1)));
  if (!mutex.valid() || !file.valid()) return 2;
  if (mutex.Wait() == platform::MutexWait::kFailed) return 3;
  mutex.RepairUnfinishedAppend(&file);
  const std::string prefix = args.size() > 3 ? args.at(3) : std::string();
  const bool wide = args.size() > 4 && args.at(4) == "utf16";
  std::string line = prefix + std::string(static_cast<std::size_t>(std::stoll(args.at(2))) - 1 -
                                              prefix.size(),
                                          'x');
  line.push_back('\n');
  if (wide) line = WideBytes(line);
  mutex.AppendOwned(file, Utf16(args.at(1)), line.data(), line.size());
  for (;;) platform::SleepMs(1000);
}

// Logs of one name in two folders share one mutex, whose record keeps the size of the file
// appended to last. An owner killed once the record names the second file, before it wrote to
// it, must leave that file's size unknown: else the next owner of the second file takes the
// first file's size for its own, and when that owner is killed inside its append, the repair
// cuts the second file back to the first one's size.
TEST_F(HandOverTest, AFileNewlyRecordedStartsWithItsSizeUnknown) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "stopping a process at its system calls is written for x86-64 only";
#else
  reliability::Watchdog watchdog(120);
  const std::string name = reliability::UniqueLogName("record-size");
  const std::string root = PathOf("r-" + name);
  for (const std::string& folder : {root, root + "/a", root + "/b"}) {
    ASSERT_TRUE(testsupport::MakeDir(folder));
  }
  const std::string a = root + "/a/" + name, b = root + "/b/" + name;
  testsupport::WriteFile(a, "a-head\n");
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "b-old " + std::to_string(i) + " of the second log\n";
  testsupport::WriteFile(b, lines);

  // The record names a/ and its size.
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
  platform::File fileA = platform::File::OpenExisting(Utf16(a));
  ASSERT_TRUE(mutex.valid() && fileA.valid());
  ASSERT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);
  ASSERT_TRUE(mutex.AppendOwned(fileA, Utf16(a), "a-line\n", 7));
  ASSERT_TRUE(mutex.Release());

  // An owner of b/ killed once the record names b/, before its write: at the working folder it
  // reads to record b/'s path whole.
  const std::string home = testsupport::CurrentDir();
  const std::string go = PathOf("go-" + name);
  ASSERT_TRUE(testsupport::SetCurrentDir(root));
  testsupport::ChildProcess first =
      testsupport::StartChild("hand_over_first_append", {name, "b/" + name, "first\n", go});
  ASSERT_TRUE(testsupport::SetCurrentDir(home));
  ASSERT_TRUE(reliability::WaitForFile(go + ".ready"));
  const bool stopped = StopAtSystemCall(static_cast<pid_t>(first.pid()), SYS_getcwd, false,
                                        [&] { testsupport::WriteFile(go, ""); });
  first.Kill();
  if (!stopped) GTEST_SKIP() << "cannot trace a child process here";
  ASSERT_EQ(testsupport::ReadFile(b), lines);

  // The next owner of b/ killed inside its append.
  constexpr long long kBytes = 64LL << 20;
  testsupport::ChildProcess second =
      testsupport::StartChild("hand_over_long_append", {name, b, std::to_string(kBytes)});
  WaitForSizeOver(b, lines.size() + (1u << 20));
  second.Kill();
  ASSERT_LT(testsupport::ReadFile(b).size(), lines.size() + static_cast<std::size_t>(kBytes))
      << "the write was whole before the kill";

  // The owner after it cuts b/ back to where that append began, not to a/'s size.
  platform::File fileB = platform::File::OpenExisting(Utf16(b));
  ASSERT_TRUE(fileB.valid());
  ASSERT_EQ(mutex.Wait(), platform::MutexWait::kAbandoned);
  mutex.RepairUnfinishedAppend(&fileB);
  ASSERT_TRUE(mutex.AppendOwned(fileB, Utf16(b), "b-line\n", 7));
  ASSERT_TRUE(mutex.Release());
  EXPECT_EQ(testsupport::ReadFile(b), lines + "b-line\n");
  EXPECT_EQ(testsupport::ReadFile(a), "a-head\na-line\n");
#endif
}

// args: mutex name, log path, go flag, writers. Makes a pid namespace of its own and starts
// `writers` hand_over_waiter children in it, then makes the go flag (`go flag`.none when no
// namespace can be made); once `go flag`.die exists, ends the namespace (its first process's end
// kills every process in it).
OL_CHILD(hand_over_namespace_waiters) {
  if (::unshare(CLONE_NEWPID) != 0) {
    testsupport::WriteFile(args.at(2) + ".none", "");
    return kNoNamespace;
  }
  const pid_t init = ::fork();
  if (init < 0) return 2;
  if (init == 0) {
    for (;;) ::pause();
  }
  // LeakSanitizer cannot look at a process in a pid namespace of its own, and fails it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  std::vector<testsupport::ChildProcess> started;
  for (int i = 0; i < std::stoi(args.at(3)); ++i) {
    started.push_back(testsupport::StartChild(
        "hand_over_waiter", {args.at(0), args.at(1), "dead " + std::to_string(i) + "\n"}));
  }
  testsupport::WriteFile(args.at(2), "");
  reliability::WaitForFile(args.at(2) + ".die");
  ::kill(init, SIGKILL);
  for (auto& w : started) w.Wait();
  int status = 0;
  ::waitpid(init, &status, 0);
  ::_exit(0);
}

// Writers killed while their lines wait leave their slots behind; they are taken back once their
// writers are found gone, so that the slots do not run out for the living: also when the writers
// ran in a pid namespace of their own that ended with them (a container stopped), whose process
// ids say nothing here.
TEST_F(HandOverTest, SlotsOfWritersKilledWhileWaitingAreTakenBack) {
  reliability::Watchdog watchdog(240);
  struct Case {
    const char* what;
    bool otherNamespace;
  };
  const Case cases[] = {
      {"writers of our pid namespace", false},
      {"writers of another pid namespace, ended with them", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = reliability::UniqueLogName("handover-slots");
    const std::string path = PathOf(name);
    testsupport::WriteFile(path, "head\n");
    platform::NamedMutexHandle owner = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    platform::File file = platform::File::OpenExisting(Utf16(path));
    ASSERT_TRUE(owner.valid() && file.valid());
    ASSERT_EQ(owner.Wait(), platform::MutexWait::kAcquired);
    ASSERT_TRUE(owner.AppendOwned(file, Utf16(path), "first\n", 6));

    // More writers than slots, all waiting for the owner; then all killed.
    constexpr int kWriters = 40;
    std::vector<testsupport::ChildProcess> writers;
    testsupport::ChildProcess space;
    const std::string go = PathOf("go-" + name);
    if (c.otherNamespace) {
      space = testsupport::StartChild("hand_over_namespace_waiters",
                                      {name, path, go, std::to_string(kWriters)});
      for (int i = 0; i < 120000 && !testsupport::Exists(go); ++i) {
        if (testsupport::Exists(go + ".none")) {
          GTEST_SKIP() << "no pid namespace of our own here (needs root)";
        }
        platform::SleepMs(1);
      }
    } else {
      for (int i = 0; i < kWriters; ++i) {
        writers.push_back(testsupport::StartChild(
            "hand_over_waiter", {name, path, "dead " + std::to_string(i) + "\n"}));
      }
    }
    unsigned waiting = 0;
    for (int i = 0; i < 60000 && waiting < 32; ++i) {
      waiting = owner.LinesWaiting();
      platform::SleepMs(1);
    }
    ASSERT_EQ(waiting, 32u) << "every slot taken";
    // The ones without a slot wait for the mutex itself: until every writer sleeps in its wait
    // (in another namespace, every process there: its first one and the writers).
    const auto allAsleep = [&] {
      std::vector<long> pids;
      if (c.otherNamespace) {
        pids = testsupport::ChildrenOf(space.pid());
        if (pids.size() < static_cast<std::size_t>(kWriters) + 1) return false;
      } else {
        for (auto& w : writers) pids.push_back(w.pid());
      }
      for (long pid : pids) {
        if (!testsupport::ProcessAsleep(pid)) return false;
      }
      return true;
    };
    bool asleep = false;
    for (int i = 0; i < 60000 && !(asleep = allAsleep()); ++i) platform::SleepMs(1);
    ASSERT_TRUE(asleep) << "every writer waits";
    for (auto& w : writers) w.Kill();
    if (c.otherNamespace) {
      testsupport::WriteFile(go + ".die", "");
      ASSERT_EQ(space.Wait(), 0);
    }
    // Their lines were handed over before they died: the owner appends them, and the slots stay
    // behind, done, with nobody to free them.
    ASSERT_TRUE(owner.AppendOwned(file, Utf16(path), "second\n", 7));
    ASSERT_EQ(owner.LinesWaiting(), 0u);
    ASSERT_TRUE(owner.Release());

    // A living writer still gets its line handed over: the first that finds no free slot has the
    // slots of the dead taken back (and writes its own line the long way this once).
    std::string expected = testsupport::ReadFile(path);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(owner.Wait(), platform::MutexWait::kAcquired);
      const std::string line = "alive " + std::to_string(round) + "\n";
      Waiter waiter(name, path, line);
      ASSERT_TRUE(waiter.mutex.valid() && waiter.file.valid());
      waiter.Start();
      bool left = false;
      for (int i = 0; i < 200 && !left; ++i) {
        left = owner.LinesWaiting() == 1;
        platform::SleepMs(1);
      }
      ASSERT_TRUE(owner.AppendOwned(file, Utf16(path), "owner\n", 6));
      ASSERT_TRUE(owner.Release());
      const int result = waiter.Join();
      expected += "owner\n" + line;
      EXPECT_EQ(testsupport::ReadFile(path), expected);
      if (round == 1) {
        EXPECT_TRUE(left);
        EXPECT_EQ(result, static_cast<int>(platform::MutexWait::kHandedOver));
      }
    }
  }
}

// Starts an owner that appends one line of 64 MiB to `path` and kills it once part of that line
// is in the file.
void KillInsideAppend(const std::string& name, const std::string& path,
                      const std::string& prefix = std::string(), bool wide = false) {
  constexpr long long kBytes = 64LL << 20;
  const std::size_t size = testsupport::ReadFile(path).size();
  testsupport::ChildProcess owner = testsupport::StartChild(
      "hand_over_long_append",
      {name, path, std::to_string(kBytes), prefix, wide ? "utf16" : "utf8"});
  WaitForSizeOver(path, size + (1u << 20));
  owner.Kill();
  ASSERT_LT(testsupport::ReadFile(path).size(), size + static_cast<std::size_t>(kBytes))
      << "the write was whole before the kill";
}

// An owner killed inside its append leaves a torn line; the next owner that appends to that file
// cuts it first, whatever happened to the file or to the appends before: a torn line never gets
// the next line glued to it, and nothing but the torn line is cut.
TEST_F(HandOverTest, ATornAppendIsCutBeforeTheNextLineWhateverCameBefore) {
  reliability::Watchdog watchdog(600);
  enum class Before {
    kNothing,
    kTwoTornFilesRenamedAside,  // two owners killed inside appends, each file then renamed aside
    kLineOfAnotherLayout,       // a line appended by a writer that uses the mutex alone
    kTruncated,                 // the file emptied outside the mutex (copytruncate)
  };
  struct Case {
    const char* what;
    Before before;
    bool renamedAfter;  // the torn file renamed aside; the next owner repairs without it, then
                        // appends to it (its file switched between the repair and the append)
  };
  const Case cases[] = {
      {"two unsettled appends before", Before::kTwoTornFilesRenamedAside, false},
      {"a line of another layout since the last append", Before::kLineOfAnotherLayout, false},
      {"the file emptied since the last append", Before::kTruncated, false},
      {"the torn file renamed aside, repaired without it, then appended to", Before::kNothing,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = reliability::UniqueLogName("handover-torn");
    const std::string path = PathOf(name);
    testsupport::WriteFile(path, "head\n");
    platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    ASSERT_TRUE(mutex.valid());
    {
      platform::File file = platform::File::OpenExisting(Utf16(path));
      ASSERT_TRUE(file.valid());
      ASSERT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);
      ASSERT_TRUE(mutex.AppendOwned(file, Utf16(path), "first\n", 6));
      ASSERT_TRUE(mutex.Release());
      switch (c.before) {
        case Before::kNothing:
          break;
        case Before::kTwoTornFilesRenamedAside:
          for (int k = 0; k < 2; ++k) {
            KillInsideAppend(name, path);
            ASSERT_EQ(::rename(path.c_str(), (path + "." + std::to_string(k)).c_str()), 0);
            testsupport::WriteFile(path, "head\n");
          }
          break;
        case Before::kLineOfAnotherLayout:
          ASSERT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);
          ASSERT_TRUE(file.Append(std::string(99, 'L').append("\n").data(), 100));
          ASSERT_TRUE(mutex.Release());
          break;
        case Before::kTruncated:
          ASSERT_EQ(::truncate(path.c_str(), 0), 0);
          break;
      }
    }
    const std::string kept = testsupport::ReadFile(path);
    KillInsideAppend(name, path);
    std::string target = path;
    if (c.renamedAfter) {
      target = path + ".aside";
      ASSERT_EQ(::rename(path.c_str(), target.c_str()), 0);
    }
    platform::File file = platform::File::OpenExisting(Utf16(target));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(mutex.Wait(), platform::MutexWait::kAbandoned);
    mutex.RepairUnfinishedAppend(c.renamedAfter ? nullptr : &file);
    ASSERT_TRUE(mutex.AppendOwned(file, Utf16(target), "next\n", 5));
    ASSERT_TRUE(mutex.Release());
    EXPECT_EQ(testsupport::ReadFile(target), kept + "next\n");
  }
}

// Lines told written are never cut by the repair of an owner killed inside its append, whatever
// changed the file since the size the record keeps: real lines all begin alike (a time stamp to
// the millisecond, the same fields, the same thread, a long context), so the first bytes of the
// torn append match many lines written before it; in either encoding.
TEST_F(HandOverTest, ARepairCutsNoLineToldWrittenWhateverChangedTheFile) {
  reliability::Watchdog watchdog(600);
  enum class Change { kTruncatedThenLines, kLineOfAnotherLayout };
  struct Case {
    const char* what;
    Change change;
    bool wide;
  };
  const Case cases[] = {
      {"emptied (copytruncate), then five lines", Change::kTruncatedThenLines, false},
      {"emptied (copytruncate), then five lines, UTF-16", Change::kTruncatedThenLines, true},
      {"a line of another layout's writer", Change::kLineOfAnotherLayout, false},
      {"a line of another layout's writer, UTF-16", Change::kLineOfAnotherLayout, true},
  };
  // Far more than 64 bytes alike: stamp, level, thread and a context of 40 characters.
  const std::string alike =
      "2026-12-15 10:00:00.123 | [INFO ] 4242 | checkout-service/region-eu-west/worker-07 | ";
  const auto line = [&](const Case& c, const std::string& text) {
    const std::string narrow = alike + text + "\n";
    return c.wide ? WideBytes(narrow) : narrow;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = reliability::UniqueLogName("handover-alike");
    const std::string path = PathOf(name);
    testsupport::WriteFile(path, c.wide ? std::string("\xFF\xFE", 2) : std::string());
    platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    ASSERT_TRUE(mutex.valid());
    {
      platform::File file = platform::File::OpenExisting(Utf16(path));
      ASSERT_TRUE(file.valid());
      ASSERT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);
      for (int k = 0; k < 3; ++k) {
        const std::string first = line(c, "started " + std::to_string(k));
        ASSERT_TRUE(mutex.AppendOwned(file, Utf16(path), first.data(), first.size()));
      }
      if (c.change == Change::kTruncatedThenLines) {
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        // Told written: appended under the mutex while the record still holds the old size.
        for (int k = 0; k < 5; ++k) {
          const std::string told = line(c, "order " + std::to_string(k) + " paid");
          ASSERT_TRUE(mutex.AppendOwned(file, Utf16(path), told.data(), told.size()));
        }
      } else {
        const std::string other = line(c, "a line of an older version");
        ASSERT_TRUE(file.Append(other.data(), other.size()));
      }
      ASSERT_TRUE(mutex.Release());
    }
    const std::string kept = testsupport::ReadFile(path);
    KillInsideAppend(name, path, alike, c.wide);
    platform::File file = platform::File::OpenExisting(Utf16(path));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(mutex.Wait(), platform::MutexWait::kAbandoned);
    mutex.RepairUnfinishedAppend(&file);
    const std::string next = line(c, "next");
    ASSERT_TRUE(mutex.AppendOwned(file, Utf16(path), next.data(), next.size()));
    ASSERT_TRUE(mutex.Release());
    const std::string now = testsupport::ReadFile(path);
    ASSERT_GE(now.size(), kept.size());
    EXPECT_EQ(now.substr(0, kept.size()), kept) << "a line told written was cut";
    EXPECT_EQ(now, kept + next) << "the torn line was not cut back";
  }
}

#if defined(__x86_64__)
// Makes every ftruncate of this process fail with EPERM (as on a file marked append-only).
bool RefuseTruncation() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

// args: mutex name, log path[, line]. Takes the mutex as an owner whose ftruncate fails, runs
// the repair with the log open, appends the line when given, and gives the mutex back.
OL_CHILD(hand_over_repair_without_cut) {
#if defined(__x86_64__)
  if (!RefuseTruncation()) return 5;
#endif
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  platform::File file = platform::File::OpenExisting(Utf16(args.at(1)));
  if (!mutex.valid() || !file.valid()) return 2;
  if (mutex.Wait() == platform::MutexWait::kFailed) return 3;
  mutex.RepairUnfinishedAppend(&file);
  const bool ok = args.size() < 3 || mutex.AppendOwned(file, Utf16(args.at(1)), args.at(2).data(),
                                                       args.at(2).size());
  mutex.Release();
  return ok ? 0 : 4;
}

// The owner after one killed inside a write that carried a waiting writer's line cannot cut the
// torn write (ftruncate refused): the line is not taken for written, the torn piece is given a
// line end, and the writer's line ends up in the file once, whole, on a line of its own.
TEST_F(HandOverTest, AnAppendThatCannotBeCutMarksNoLineWritten) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the system call filter is written for x86-64 only";
#else
  reliability::Watchdog watchdog(240);
  const std::string name = reliability::UniqueLogName("handover-nocut");
  const std::string path = PathOf(name);
  reliability::PrefillLog(path, 1, 100000, 0);
  const std::string before = testsupport::ReadFile(path) + "owner-first\n";
  const std::string flag = PathOf("flag-" + name);
  constexpr long long kBytes = 64LL << 20;
  testsupport::ChildProcess owner = testsupport::StartChild(
      "hand_over_owner", {name, path, flag, std::to_string(kBytes)});
  ASSERT_TRUE(reliability::WaitForFile(flag, 60000));
  testsupport::ChildProcess waiter =
      testsupport::StartChild("hand_over_waiter", {name, path, "waiter-line\n"});
  // The owner's long write carries the waiter's line; killed once part of it is in, with the
  // waiter held still so that the owner without ftruncate is the next.
  WaitForSizeOver(path, before.size() + (1u << 20));
  ::kill(static_cast<pid_t>(waiter.pid()), SIGSTOP);
  owner.Kill();
  ASSERT_LT(testsupport::ReadFile(path).size(), before.size() + static_cast<std::size_t>(kBytes))
      << "the write was whole before the kill";
  testsupport::ChildProcess repairer =
      testsupport::StartChild("hand_over_repair_without_cut", {name, path});
  EXPECT_EQ(repairer.Wait(), 0);
  ::kill(static_cast<pid_t>(waiter.pid()), SIGCONT);
  EXPECT_EQ(waiter.Wait(), 10) << "the line was not written by its writer";
  // The torn piece, which no cut can take back, stays: ended by a line end, the waiter's line
  // on a line of its own behind it, once.
  const std::string now = testsupport::ReadFile(path);
  ASSERT_GT(now.size(), before.size());
  EXPECT_EQ(now.substr(0, before.size()), before);
  const std::string rest = now.substr(before.size());
  EXPECT_EQ(rest.find_first_not_of('o'), rest.size() - 13) << "not the torn piece alone";
  EXPECT_EQ(rest.substr(rest.size() - 13), "\nwaiter-line\n");
#endif
}

// A torn append that no cut can take back (every ftruncate refused, as on an append-only file)
// is given up by the owner about to append to its file: its piece stays, ended by a line end, and
// the next line is a line of its own, not glued to the piece.
TEST_F(HandOverTest, ATornPieceThatCannotBeCutGetsNoLineGluedToIt) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the system call filter is written for x86-64 only";
#else
  reliability::Watchdog watchdog(240);
  const std::string name = reliability::UniqueLogName("handover-glue");
  const std::string path = PathOf(name);
  reliability::PrefillLog(path, 1, 1000, 0);
  const std::string kept = testsupport::ReadFile(path);
  KillInsideAppend(name, path);
  testsupport::ChildProcess appender =
      testsupport::StartChild("hand_over_repair_without_cut", {name, path, "next\n"});
  EXPECT_EQ(appender.Wait(), 0);
  const std::string now = testsupport::ReadFile(path);
  ASSERT_GT(now.size(), kept.size());
  EXPECT_EQ(now.substr(0, kept.size()), kept);
  const std::string piece = now.substr(kept.size());
  EXPECT_EQ(piece.find('\n'), piece.size() - 6) << "the torn piece and the next line are one line";
  EXPECT_EQ(piece.substr(piece.size() - 6), "\nnext\n");
#endif
}

// An owner stamps the lines it carries with its own reading of the clock, taken before it gathers
// them: a line whose call began after that reading is not stamped with it (its stamp would be
// earlier than the call), and goes out with a stamp of its own.
TEST_F(HandOverTest, NoCarriedLineIsStampedBeforeItsCallBegan) {
  reliability::Watchdog watchdog(120);
  struct Case {
    const char* what;
    const char* lineMs;  // the milliseconds of the line's own stamp (the owner's: "100")
    unsigned unitBytes;
    bool carried;
  };
  const Case cases[] = {
      {"made before the owner's reading: carried, stamped by the owner", "050", 1, true},
      {"made at the owner's reading: carried", "100", 1, true},
      {"made after the owner's reading: left to its writer", "150", 1, false},
      {"UTF-16, made after the owner's reading: left to its writer", "150", 2, false},
  };
  const std::string second = "2026-12-15 10:00:00";
  const std::string ownerStampText = second + ":100";
  const platform::OwnerStamp ownerStamp{1000, ownerStampText.c_str(), second.size(),
                                        ownerStampText.size()};
  auto encode = [](const std::string& text, unsigned unit) {
    std::string out;
    for (char ch : text) {
      out.push_back(ch);
      if (unit == 2) out.push_back('\0');
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = reliability::UniqueLogName("handover-stamp");
    const std::string path = PathOf(name);
    testsupport::WriteFile(path, "");
    platform::NamedMutexHandle owner = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
    platform::File file = platform::File::OpenExisting(Utf16(path));
    ASSERT_TRUE(owner.valid() && file.valid());
    ASSERT_EQ(owner.Wait(), platform::MutexWait::kAcquired);
    const std::string first = encode("first\n", c.unitBytes);
    ASSERT_TRUE(owner.AppendOwned(file, Utf16(path), first.data(), first.size()));

    const std::string line = encode(second + ":" + c.lineMs + " waiter\n", c.unitBytes);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
      platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
      platform::File mine = platform::File::OpenExisting(Utf16(path));
      platform::LineStamp stamp;
      stamp.second = 1000;
      stamp.unitBytes = c.unitBytes;
      const platform::MutexWait wait = mutex.WaitOrHandOver(mine, line.data(), line.size(), stamp);
      if (wait == platform::MutexWait::kAcquired) {
        mutex.AppendOwned(mine, Utf16(path), line.data(), line.size());
        mutex.Release();
      }
      result = static_cast<int>(wait);
    });
    ASSERT_TRUE(WaitForLines(owner, 1));
    const std::string own = encode(ownerStampText + " owner\n", c.unitBytes);
    ASSERT_TRUE(owner.AppendOwned(file, Utf16(path), own.data(), own.size(), &ownerStamp));
    ASSERT_TRUE(owner.Release());
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<int>(c.carried ? platform::MutexWait::kHandedOver
                                                        : platform::MutexWait::kAcquired));
    const std::string written =
        encode(second + ":" + (c.carried ? "100" : c.lineMs) + " waiter\n", c.unitBytes);
    EXPECT_EQ(testsupport::ReadFile(path), first + own + written);
  }
}

}  // namespace
