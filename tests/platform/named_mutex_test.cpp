// Named mutexes across processes: exclusion, and a holder that dies hands it on as abandoned.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/named_mutex.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;

std::u16string UniqueName(const char* tag) {
  return Utf16(std::string("ol-test-") + tag + "-" + std::to_string(platform::NowMs()) + ".log");
}

// Appends `count` records of 2 halves to `path` under the mutex, each half written alone, so
// that records of several processes can only stay whole if the mutex excludes them.
OL_CHILD(mutex_writer) {
  const std::u16string name = Utf16(args.at(0));
  const std::u16string path = Utf16(args.at(1));
  const int count = std::stoi(args.at(2));
  const std::string id = args.at(3);
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(name);
  if (!mutex.valid()) return 2;
  platform::File file = platform::File::OpenExisting(path);
  if (!file.valid()) return 3;
  for (int i = 0; i < count; ++i) {
    if (mutex.Wait() == platform::MutexWait::kFailed) return 4;
    file.Append(("<" + id).data(), 1 + id.size());
    platform::SleepMs(0);
    file.Append((id + ">").data(), id.size() + 1);
    mutex.Release();
  }
  return 0;
}

// Takes the mutex, says so through a file, and waits to be killed.
OL_CHILD(mutex_holder) {
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  if (!mutex.valid() || mutex.Wait() == platform::MutexWait::kFailed) return 2;
  platform::File flag = platform::File::CreateNew(Utf16(args.at(1)));
  for (;;) platform::SleepMs(1000);
}

class NamedMutexTest : public testsupport::TempDirTest {};

TEST_F(NamedMutexTest, ExcludesOtherProcesses) {
  const std::u16string name = UniqueName("excl");
  const std::string path = PathOf("records");
  testsupport::WriteFile(path, "");
  std::vector<testsupport::ChildProcess> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(testsupport::StartChild(
        "mutex_writer", {testsupport::Utf8(name), path, "300", std::string(1, char('A' + i))}));
  }
  for (auto& c : children) EXPECT_EQ(c.Wait(), 0);
  const std::string all = testsupport::ReadFile(path);
  ASSERT_EQ(all.size(), 4u * 300u * 4u);
  for (std::size_t i = 0; i < all.size(); i += 4) {
    ASSERT_EQ(all[i], '<');
    ASSERT_EQ(all[i + 1], all[i + 2]) << "record torn at " << i;
    ASSERT_EQ(all[i + 3], '>');
  }
}

// The holder dies before anyone waits, or while a waiter already waits (asleep by then, past
// any spinning): either way the waiter owns it next, told it was abandoned.
TEST_F(NamedMutexTest, HolderKilledHandsItOnAsAbandoned) {
  struct Case {
    const char* label;
    bool waitingAtDeath;
  };
  const Case cases[] = {{"killed, then waited for", false}, {"killed while waited for", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string name = UniqueName(c.waitingAtDeath ? "dead-waited" : "dead");
    const std::string flag = PathOf(std::string("held-") + (c.waitingAtDeath ? "w" : "n"));
    testsupport::ChildProcess holder =
        testsupport::StartChild("mutex_holder", {testsupport::Utf8(name), flag});
    for (int i = 0; i < 2000 && !testsupport::Exists(flag); ++i) platform::SleepMs(5);
    ASSERT_TRUE(testsupport::Exists(flag));
    platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(name);
    ASSERT_TRUE(mutex.valid());
    platform::MutexWait got = platform::MutexWait::kFailed;
    if (c.waitingAtDeath) {
      std::atomic<bool> done{false};
      std::thread waiter([&] {
        got = mutex.Wait();
        if (got != platform::MutexWait::kFailed) mutex.Release();
        done = true;
      });
      platform::SleepMs(200);
      EXPECT_FALSE(done.load());
      holder.Kill();
      waiter.join();
    } else {
      holder.Kill();
      got = mutex.Wait();
    }
    EXPECT_EQ(got, platform::MutexWait::kAbandoned);
    if (!c.waitingAtDeath) {
      EXPECT_TRUE(mutex.Release());
    }
    EXPECT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);
    EXPECT_TRUE(mutex.Release());
  }
}

TEST_F(NamedMutexTest, ThreadsOfOneProcessAreExcludedAndOwnerMayReenter) {
  const std::u16string name = UniqueName("threads");
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(name);
  ASSERT_TRUE(mutex.valid());
  ASSERT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);
  EXPECT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);  // like a Windows mutex
  EXPECT_TRUE(mutex.Release());
  std::atomic<bool> got{false};
  std::thread other([&] {
    platform::NamedMutexHandle second = platform::NamedMutexHandle::CreateOrOpen(name);
    if (second.Wait() != platform::MutexWait::kFailed) {
      got = true;
      second.Release();
    }
  });
  platform::SleepMs(100);
  EXPECT_FALSE(got.load());
  EXPECT_TRUE(mutex.Release());
  other.join();
  EXPECT_TRUE(got.load());
}

TEST(NamedMutex, EmptyNameAndClosedHandle) {
  platform::NamedMutexHandle none = platform::NamedMutexHandle::CreateOrOpen(u"");
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.Wait(), platform::MutexWait::kFailed);
  EXPECT_FALSE(none.Release());
}

}  // namespace
