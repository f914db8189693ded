// POSIX: one file by a relative path and through a symbolic link to its folder, followed when it
// is moved or replaced under its writers; and children forked while other threads register,
// unregister and log, which then do the same once.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "ivra/log_target_default.h"
#include "ivra/log_target_registry.h"
#include "ivra/logger.h"
#include "registry_files.h"
#include "test_support.h"

namespace {

using registryfiles::Change;
using testsupport::Utf16;

class RegistryPosixFileTest : public testsupport::TempDirTest {};

TEST_F(RegistryPosixFileTest, OneFileByEveryPosixSpellingGetsEachEntryOnceThroughMovesToo) {
  ASSERT_TRUE(testsupport::MakeDir(PathOf("sub")));
  ASSERT_EQ(::symlink(dir().c_str(), PathOf("linked").c_str()), 0);
  const std::string parent = dir().substr(0, dir().rfind('/'));
  const std::string leaf = dir().substr(dir().rfind('/') + 1);
  const std::string working = testsupport::CurrentDir();
  ASSERT_TRUE(testsupport::SetCurrentDir(parent));
  const std::vector<std::string> spellings = {
      dir(),                          // absolute
      leaf,                           // relative
      "./" + leaf,                    // ./
      leaf + "/sub/..",               // ..
      "/" + dir(),                    // //
      PathOf("linked"),               // through a symbolic link to the folder
      PathOf("linked") + "/sub/..",   // both
  };
  struct Case {
    const char* label;
    Change change;
    registryfiles::Counts want;
  };
  const Case cases[] = {
      {"nothing changes", Change::kNone, {1, 1, 0, 0}},
      {"the first moved away by SetLocation while registered", Change::kSetLocationAway,
       {1, 1, 0, 1}},
      {"registered again", Change::kReRegister, {1, 1, 0, 0}},
      {"emptied by another", Change::kEmptied, {0, 1, 0, 0}},
      {"moved away under its writers: they follow the path to a new file", Change::kMoved,
       {0, 1, 0, 0}},
      {"replaced under its writers: they follow the path", Change::kReplaced, {0, 1, 0, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string one = PathOf("one.log");
    std::function<void()> outside;
    switch (c.change) {
      case Change::kEmptied:
        outside = [&] { ASSERT_TRUE(platform::TruncateExisting(Utf16(one))); };
        break;
      case Change::kMoved:
        outside = [&] { ASSERT_EQ(::rename(one.c_str(), PathOf("moved.log").c_str()), 0); };
        break;
      case Change::kReplaced:
        outside = [&] {
          testsupport::WriteFile(PathOf("new.log"), "\xEF\xBB\xBF");
          ASSERT_EQ(::rename(PathOf("new.log").c_str(), one.c_str()), 0);
        };
        break;
      default:
        break;
    }
    registryfiles::Run("posix-spellings-" + std::to_string(n++), spellings, dir(), c.change,
                       outside, c.want);
    for (const char* file : {"one.log", "other.log", "moved.log"}) {
      ::unlink(PathOf(file).c_str());
    }
  }
  EXPECT_TRUE(testsupport::SetCurrentDir(working));
}

// How long a child may take for its one registration, line and removal before it counts as hung
// (it needs milliseconds; the sanitizer builds on a loaded machine more, never seconds): an alarm
// of its own ends it then.
constexpr unsigned kChildDeadlineSeconds = 10;
constexpr int kForks = 20;
constexpr int kHung = -1;

// The child's exit status (128 + the signal that ended it), or kHung when its alarm ended it.
int WaitForChild(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) == -1) {
    if (errno != EINTR) return -2;
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return kHung;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the child: a target of the churned name and one of its own, each registered, written to and
// unregistered; the line must be in the child's file.
int ChildUsesTheRegistry(const std::string& name, const std::string& dir, int round) {
  ivra::LogTargetRegistry& registry = *ivra::LogTargetRegistry::Instance();
  ivra::LogTargetDefault target(name.c_str());
  target.SetEncoding(0);
  const std::u16string file = Utf16("child-" + std::to_string(round) + ".log");
  if (!target.SetLocation(file.c_str(), Utf16(dir).c_str())) return 3;
  if (!registry.Register(&target)) return 4;
  ivra::Logger logger(name.c_str());
  logger.Error("", "child line %d", round);
  if (!registry.Unregister(&target)) return 5;
  const std::string text =
      testsupport::ReadFile(dir + "/child-" + std::to_string(round) + ".log");
  return text.find("child line " + std::to_string(round)) != std::string::npos ? 0 : 6;
}

class RegistryForkTest : public testsupport::TempDirTest {};

// IVRA alone: one thread forks while others register and unregister targets of one name and log
// through it; every child registers, logs and unregisters once, and ends in time.
TEST_F(RegistryForkTest, ChildrenForkedWhileOthersRegisterAndLogNeverHang) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator (gcc 12) takes no lock around fork: a child forked "
                  "while another thread allocates may wait for ever on the allocator's lock";
#endif
  const std::string name = "fork-churn";
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      // Register and unregister a target of the name, again and again.
      ivra::LogTargetDefault target(name.c_str());
      target.SetEncoding(0);
      target.SetLocation(Utf16("churn-" + std::to_string(t) + ".log").c_str(),
                         Utf16(dir()).c_str());
      while (!stop.load()) {
        ivra::LogTargetRegistry::Instance()->Register(&target);
        ivra::LogTargetRegistry::Instance()->Unregister(&target);
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      ivra::Logger logger(name.c_str());
      while (!stop.load()) logger.Error("", "parent line");
    });
  }
  int hung = 0;
  int failed = 0;
  std::thread forker([&] {
    for (int round = 0; round < kForks; ++round) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::alarm(kChildDeadlineSeconds);
        _exit(ChildUsesTheRegistry(name, dir(), round));
      }
      ASSERT_GT(child, 0);
      const int status = WaitForChild(child);
      if (status == kHung) {
        ++hung;
      } else if (status != 0) {
        ++failed;
        ADD_FAILURE() << "child " << round << " ended with " << status;
      }
    }
  });
  forker.join();
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(hung, 0) << "children that hung, of " << kForks;
  EXPECT_EQ(failed, 0);
}

}  // namespace
