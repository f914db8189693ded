// Clock, local time, thread ids, critical sections, environment and library loading.
#include <gtest/gtest.h>

#include <set>
#include <thread>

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

TEST(CriticalSection, OwnerMayEnterAgain) {
  platform::CriticalSection section;
  section.Enter();
  section.Enter();
  section.Leave();
  section.Leave();
  int counter = 0;
  std::thread a([&] {
    for (int i = 0; i < 10000; ++i) {
      platform::CriticalSectionGuard guard(section);
      ++counter;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    platform::CriticalSectionGuard guard(section);
    ++counter;
  }
  a.join();
  EXPECT_EQ(counter, 20000);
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
