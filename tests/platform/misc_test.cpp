// Clock, local time, thread ids, critical sections, environment and library loading.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/critical_section.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/thread.h"
#include "test_support.h"

namespace {

TEST(Clock, NowAndLocalTimeInUtc) {
  testsupport::UseUtcTimeZone();
  const std::uint64_t now = platform::NowMs();
  EXPECT_GT(now, 1700000000000ull);
  platform::CivilTime t;
  ASSERT_TRUE(platform::ToLocalTime(1700000000, t));
  EXPECT_EQ(t.year, 2023);
  EXPECT_EQ(t.month, 11);
  EXPECT_EQ(t.day, 14);
  EXPECT_EQ(t.hour, 22);
  EXPECT_EQ(t.minute, 13);
  EXPECT_EQ(t.second, 20);
  ASSERT_TRUE(platform::ToLocalTime(1735689600, t));  // 2025-01-01 00:00:00
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  platform::CivilTime local;
  platform::LocalNow(local);
  EXPECT_GE(local.year, 2024);
  EXPECT_LT(local.millisecond, 1000);
}

TEST(Thread, IdsAreStableAndDistinct) {
  const std::uint32_t main_id = platform::CurrentThreadId();
  EXPECT_EQ(platform::CurrentThreadId(), main_id);
  std::uint32_t other_id = 0;
  std::thread([&] { other_id = platform::CurrentThreadId(); }).join();
  EXPECT_NE(other_id, 0u);
  EXPECT_NE(other_id, main_id);
}

TEST(CriticalSection, OwnerMayEnterAgainAndOthersWaitTheirTurn) {
  platform::CriticalSection section;
  EXPECT_FALSE(section.Enter());
  EXPECT_FALSE(section.Enter());
  section.Leave();
  section.Leave();
  // Several threads at once, each entering again inside: the count comes out whole, and without a
  // fork nobody is ever told that it took the section over.
  constexpr int kThreads = 4;
  constexpr int kRounds = 10000;
  long counter = 0;
  std::atomic<int> takenOver{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        platform::CriticalSectionGuard guard(section);
        platform::CriticalSectionGuard again(section);
        if (guard.TakenOverAfterFork() || again.TakenOverAfterFork()) takenOver.fetch_add(1);
        const long seen = counter;
        if (i % 97 == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_EQ(takenOver.load(), 0);
}

TEST(Environment, SetGetUnset) {
  std::string value;
  EXPECT_TRUE(platform::SetEnv("OL_TEST_VAR", "v\xC3\xA4"));
  EXPECT_TRUE(platform::GetEnv("OL_TEST_VAR", value));
  EXPECT_EQ(value, "v\xC3\xA4");
  EXPECT_TRUE(platform::UnsetEnv("OL_TEST_VAR"));
  EXPECT_FALSE(platform::GetEnv("OL_TEST_VAR", value));
}

TEST(DynamicLibrary, MissingLibraryAndNullArguments) {
  EXPECT_EQ(platform::LoadLibraryByPath(u""), nullptr);
  EXPECT_EQ(platform::LoadLibraryByPath(testsupport::Utf16(
                testsupport::MakeTempDir() + testsupport::Sep() +
                platform::LibraryFileName("NoSuchLibrary"))),
            nullptr);
  EXPECT_EQ(platform::FindExport(nullptr, "x"), nullptr);
  EXPECT_FALSE(platform::FreeLibraryHandle(nullptr));
}

}  // namespace
