// POSIX named mutex: a waiter that is held off spins only briefly, then sleeps.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "test_support.h"

namespace {

std::int64_t ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waiters first spin for a short while before they sleep on the mutex: a waiter held off for
// half a second must have slept through nearly all of it, not burned the processor (which would
// also rob a holder put off its CPU of its time).
TEST(PosixNamedMutex, WaiterHeldOffSleepsRatherThanSpins) {
  const std::u16string name = testsupport::Utf16(
      "ol-test-spin-" + std::to_string(platform::NowMs()) + ".log");
  platform::NamedMutexHandle holder = platform::NamedMutexHandle::CreateOrOpen(name);
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(holder.Wait(), platform::MutexWait::kAcquired);
  std::atomic<std::int64_t> cpuMs{-1};
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    platform::NamedMutexHandle mutex = platform::NamedMutexHandle::CreateOrOpen(name);
    const std::int64_t before = ThreadCpuMs();
    if (mutex.Wait() != platform::MutexWait::kFailed) {
      got = true;
      mutex.Release();
    }
    cpuMs = ThreadCpuMs() - before;
  });
  platform::SleepMs(500);
  EXPECT_FALSE(got.load());
  EXPECT_TRUE(holder.Release());
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_GE(cpuMs.load(), 0);
  EXPECT_LT(cpuMs.load(), 100) << "processor time of a waiter held off for 500 ms";
}

}  // namespace
