// Windows-only named mutex tests: abandonment among several waiters, foreign names, fallback.
#include "win_include.h"

#include <sddl.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/named_mutex.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

std::u16string UniqueName(const char* tag) {
  return Utf16(std::string("ol-win-test-") + tag + "-" +
               std::to_string(::GetCurrentProcessId()) + "-" +
               std::to_string(platform::NowMs()));
}

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Says it is about to wait (file args[1]), waits, and appends 'A' (abandoned) or 'Q' (acquired)
// to the results file args[2] while it owns the mutex.
OL_CHILD(mutex_waiter) {
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  if (!mutex.valid()) return 2;
  platform::File ready = platform::File::CreateNew(Utf16(args.at(1)));
  if (!ready.valid()) return 3;
  const platform::MutexWait result = mutex.Wait();
  if (result == platform::MutexWait::kFailed) return 4;
  platform::File results = platform::File::OpenExisting(Utf16(args.at(2)));
  const char mark = result == platform::MutexWait::kAbandoned ? 'A' : 'Q';
  if (!results.valid() || !results.Append(&mark, 1)) return 5;
  platform::SleepMs(20);
  return mutex.Release() ? 0 : 6;
}

// Takes the mutex, says so (file args[1]) and waits to be terminated.
OL_CHILD(mutex_win_holder) {
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(Utf16(args.at(0)));
  if (!mutex.valid() || mutex.Wait() != platform::MutexWait::kAcquired) return 2;
  platform::File flag = platform::File::CreateNew(Utf16(args.at(1)));
  for (;;) platform::SleepMs(1000);
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 2000 && !testsupport::Exists(path); ++i) platform::SleepMs(5);
  return testsupport::Exists(path);
}

// Kills the children still running when a test ends early, so that a failed assertion does not
// leave the test waiting for a child that waits for the mutex.
class KillOnExit {
 public:
  explicit KillOnExit(std::vector<testsupport::ChildProcess*> children)
      : children_(std::move(children)) {}
  ~KillOnExit() {
    for (testsupport::ChildProcess* child : children_) child->Kill();
  }

 private:
  std::vector<testsupport::ChildProcess*> children_;
};

class NamedMutexWinTest : public testsupport::TempDirTest {};

// The holder is terminated while three processes wait: exactly one of them is told "abandoned",
// the others get the mutex normally after it, one at a time.
TEST_F(NamedMutexWinTest, TerminatedHolderAbandonsToExactlyOneOfSeveralWaiters) {
  const std::string name = Utf8(UniqueName("abandon"));
  const std::string held = PathOf("held");
  const std::string results = PathOf("results");
  testsupport::WriteFile(results, "");
  testsupport::ChildProcess holder;
  testsupport::ChildProcess waiters[3];
  const KillOnExit cleanup({&holder, &waiters[0], &waiters[1], &waiters[2]});
  holder = testsupport::StartChild("mutex_win_holder", {name, held});
  ASSERT_TRUE(WaitForFile(held));

  for (int i = 0; i < 3; ++i) {
    const std::string ready = PathOf("ready" + std::to_string(i));
    waiters[i] = testsupport::StartChild("mutex_waiter", {name, ready, results});
    ASSERT_TRUE(WaitForFile(ready));
  }
  platform::SleepMs(100);  // let the last one reach its wait
  EXPECT_EQ(testsupport::ReadFile(results), "") << "a waiter got the mutex while it was held";

  holder.Kill();
  for (auto& waiter : waiters) EXPECT_EQ(waiter.Wait(), 0);
  EXPECT_EQ(testsupport::ReadFile(results), "AQQ");
}

// A name that belongs to an event (or any object other than a mutex) cannot be used: no handle,
// and the error is kept for the caller.
TEST(NamedMutexWin, NameOfAnotherKindOfObjectFails) {
  const std::u16string name = UniqueName("event");
  platform::KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, Wide(name)));
  ASSERT_TRUE(event.valid());
  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(name);
  EXPECT_FALSE(mutex.valid());
  EXPECT_EQ(platform::LastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(mutex.Wait(), platform::MutexWait::kFailed);

  // Once the event is gone the name is free for a mutex.
  event.reset();
  mutex = platform::NamedMutexHandle::CreateOrOpen(name);
  EXPECT_TRUE(mutex.valid());
}

// A mutex whose security lets others only wait and release (as one created by another user may):
// creating it again is denied, so CreateOrOpen opens it with just those rights, which suffice.
TEST(NamedMutexWin, AccessDeniedFallsBackToOpenForWaitAndRelease) {
  const std::u16string name = UniqueName("denied");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Everyone: SYNCHRONIZE | MUTEX_MODIFY_STATE only.
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  platform::KernelHandle owner(::CreateMutexW(&attributes, FALSE, Wide(name)));
  ::LocalFree(descriptor);
  ASSERT_TRUE(owner.valid());

  platform::KernelHandle direct(::CreateMutexW(nullptr, FALSE, Wide(name)));
  if (direct.valid()) GTEST_SKIP() << "this system does not enforce the mutex's security";
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(name);
  ASSERT_TRUE(mutex.valid());
  EXPECT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);
  EXPECT_EQ(::WaitForSingleObject(owner.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the same thread may enter again through another handle";
  EXPECT_TRUE(::ReleaseMutex(owner.get()));
  EXPECT_TRUE(mutex.Release());
}

}  // namespace
