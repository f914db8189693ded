// Tests of the service registry, the loader, file loggers and the entry points that need no log
// file.
#include <gtest/gtest.h>

#include <string>

#include "zem_inspect.h"

namespace {

using Entries = std::vector<std::pair<std::string, _ZEMLoggingService*>>;

// A logger that is not a file logger.
class OtherLogger : public _ZEMLogger {
 public:
  std::uint32_t TypeTag() const override { return 0x4F746872; }
  void Write(const char*, va_list) override {}
  std::string Path() const override { return "other.log"; }
};

// Every test starts and must end with no logging service alive and the registry empty.
class ZEMServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zem_inspect::ResetFlags();
    ASSERT_TRUE(zem_inspect::Registry().empty());
    ASSERT_EQ(zem_inspect::LiveServices(), 0);
  }
  void TearDown() override {
    EXPECT_TRUE(zem_inspect::Registry().empty());
    EXPECT_EQ(zem_inspect::LiveServices(), 0);
    zem_inspect::ResetFlags();
  }
};

TEST_F(ZEMServiceTest, SameNameGivesSameServiceWithOneMoreReference) {
  _ZEMLoggingService* first = ZEMLoggingServiceGet(nullptr);
  _ZEMLoggingService* second = ZEMLoggingServiceGet(nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(zem_inspect::RefCount(first), 2);
  EXPECT_EQ(zem_inspect::Registry(), (Entries{{"Rk4mW9sQ", first}}));
  EXPECT_EQ(ZEMLoggingServiceAccess::Name(first), "Rk4mW9sQ");
  ZEMRelease(second);
  EXPECT_EQ(zem_inspect::Registry(), (Entries{{"Rk4mW9sQ", first}}));
  ZEMRelease(first);
  EXPECT_TRUE(zem_inspect::Registry().empty());
  EXPECT_FALSE(zem_inspect::Initialised());
}

TEST_F(ZEMServiceTest, NamesAreExactCaseSensitiveKeysAndEmptyIsNotDefault) {
  _ZEMLoggingService* byNull = ZEMLoggingServiceGet(nullptr);
  _ZEMLoggingService* byEmpty = ZEMLoggingServiceGet("");
  _ZEMLoggingService* byLower = ZEMLoggingServiceGet("rk4mw9sq");
  _ZEMLoggingService* byDefaultName = ZEMLoggingServiceGet("Rk4mW9sQ");
  EXPECT_NE(byNull, byEmpty);
  EXPECT_NE(byNull, byLower);
  EXPECT_EQ(byNull, byDefaultName);
  // Unsigned byte order: "" < "R..." < "r...".
  EXPECT_EQ(zem_inspect::Registry(),
            (Entries{{"", byEmpty}, {"Rk4mW9sQ", byNull}, {"rk4mw9sq", byLower}}));
  for (_ZEMLoggingService* s : {byNull, byEmpty, byLower, byDefaultName}) ZEMRelease(s);
}

TEST_F(ZEMServiceTest, FirstServiceOfTheProcessSurvivesTheLoadersReentry) {
  ServiceLoader::DestroyInstance();
  ASSERT_EQ(zem_inspect::Loader(), nullptr);

  // The loader's announcement asks for the default service while this one is being built; the
  // inner service is made, logs nowhere, and is destroyed again before this one registers.
  _ZEMLoggingService* service = ZEMLoggingServiceGet(nullptr);
  ServiceLoader* loader = zem_inspect::Loader();
  EXPECT_NE(loader, nullptr);
  EXPECT_EQ(zem_inspect::Registry(), (Entries{{"Rk4mW9sQ", service}}));
  EXPECT_EQ(zem_inspect::RefCount(service), 1);
  EXPECT_EQ(zem_inspect::LiveServices(), 1);
  EXPECT_FALSE(zem_inspect::Initialised());  // the inner destruction emptied the registry

  // Later services find the loader and make no new one.
  _ZEMLoggingService* other = ZEMLoggingServiceGet("other");
  EXPECT_EQ(zem_inspect::Loader(), loader);
  EXPECT_TRUE(zem_inspect::Initialised());
  ZEMRelease(other);
  ZEMRelease(service);
  EXPECT_EQ(zem_inspect::Loader(), loader);  // no unload was requested
}

TEST_F(ZEMServiceTest, FinalizeTakesEffectOnlyWhileInitialised) {
  ServiceLoader::DestroyInstance();
  _ZEMLoggingService* service = ZEMLoggingServiceGet(nullptr);
  ZEMLoggingServiceFinalize(nullptr);
  EXPECT_FALSE(zem_inspect::UnloadRequested());
  ZEMLoggingServiceFinalize(service);  // not initialised after the first construction
  EXPECT_FALSE(zem_inspect::UnloadRequested());
  EXPECT_EQ(zem_inspect::RefCount(service), 1);

  _ZEMLoggingService* again = ZEMLoggingServiceGet(nullptr);  // initialises again
  ASSERT_TRUE(zem_inspect::Initialised());
  ZEMLoggingServiceFinalize(service);
  EXPECT_TRUE(zem_inspect::UnloadRequested());
  EXPECT_EQ(zem_inspect::RefCount(service), 2);
  EXPECT_NE(zem_inspect::Loader(), nullptr);

  // The service's destruction, not the release of a reference, tears the loader down.
  ZEMRelease(again);
  EXPECT_NE(zem_inspect::Loader(), nullptr);
  ZEMRelease(service);
  EXPECT_EQ(zem_inspect::Loader(), nullptr);
  EXPECT_TRUE(zem_inspect::UnloadRequested());
}

TEST_F(ZEMServiceTest, LoaderTornDownDuringItsOwnAnnouncementIsNotHandedOut) {
  // With an unload pending, the announcement's short-lived default service destroys the loader
  // that is announcing itself; the new service must not keep a freed loader.
  ServiceLoader::DestroyInstance();
  _ZEMLoggingService* first = ZEMLoggingServiceGet(nullptr);
  _ZEMLoggingService* again = ZEMLoggingServiceGet(nullptr);
  ZEMLoggingServiceFinalize(first);
  ASSERT_TRUE(zem_inspect::UnloadRequested());
  ZEMRelease(again);
  ZEMRelease(first);
  ASSERT_EQ(zem_inspect::Loader(), nullptr);

  _ZEMLoggingService* next = ZEMLoggingServiceGet("next");
  EXPECT_EQ(zem_inspect::Loader(), nullptr);
  EXPECT_EQ(zem_inspect::Registry(), (Entries{{"next", next}}));
  ZEMRelease(next);
}

TEST_F(ZEMServiceTest, LogMessageWithoutServiceUsesATransientDefaultService) {
  ZEMLogMessage(nullptr, "Component", 4, -1, "text %d", 7);
  EXPECT_TRUE(zem_inspect::Registry().empty());
  EXPECT_FALSE(zem_inspect::Initialised());
  EXPECT_EQ(zem_inspect::LiveServices(), 0);
}

TEST_F(ZEMServiceTest, NullOrNonFileLoggerIsNotAttached) {
  auto* other = new OtherLogger();
  ZEMLoggingServiceAddLogger(nullptr, other);  // fetched default service released again
  ZEMLoggingServiceAddLogger(nullptr, nullptr);
  EXPECT_TRUE(zem_inspect::Registry().empty());
  EXPECT_EQ(zem_inspect::RefCount(other), 1);

  _ZEMLoggingService* service = ZEMLoggingServiceGet("explicit");
  ZEMLoggingServiceAddLogger(service, other);
  ZEMLoggingServiceAddLogger(service, nullptr);
  EXPECT_TRUE(ZEMLoggingServiceAccess::Loggers(service).empty());
  EXPECT_EQ(ZEMLoggingServiceAccess::Target(service), nullptr);
  EXPECT_EQ(ZEMLoggingServiceAccess::Logger(service), nullptr);
  EXPECT_EQ(zem_inspect::RefCount(service), 1);
  EXPECT_EQ(zem_inspect::RefCount(other), 1);
  ZEMRelease(service);
  ZEMRelease(other);
}

TEST_F(ZEMServiceTest, DestructionRemovesTheEntryThatHoldsTheServiceNotTheName) {
  _ZEMLoggingService* a = ZEMLoggingServiceGet("a");
  _ZEMLoggingService* b = ZEMLoggingServiceGet("b");
  // As after a re-entrant creation: the entry "a" now holds another service.
  zem_internal::ServiceRegistry& registry = *zem_internal::State().serviceRegistry;
  registry["a"] = b;
  registry.erase("b");
  ZEMRelease(a);
  EXPECT_EQ(zem_inspect::Registry(), (Entries{{"a", b}}));
  EXPECT_TRUE(zem_inspect::Initialised());
  ZEMRelease(b);
  EXPECT_TRUE(zem_inspect::Registry().empty());
}

TEST_F(ZEMServiceTest, NullTextsAreNoOps) {
  EXPECT_EQ(ZEMFileLoggerNew(nullptr, 0), nullptr);
  const zem_internal::LockCounts before = zem_inspect::Locks();
  ZEMLogMessage(nullptr, "Component", 4, 0, nullptr);
  _ZEMLoggingService* service = ZEMLoggingServiceGet("null-format");
  ZEMLogMessage(service, nullptr, 4, 0, nullptr);
  ZEMRelease(service);
  EXPECT_TRUE(zem_inspect::Registry().empty());
  EXPECT_EQ(zem_inspect::Locks().allocated, before.allocated);
}

TEST(ZEMFileLoggerTest, KeepsItsPathUnchangedAndIgnoresTheSize) {
  struct Case {
    const char* path;
  };
  const Case cases[] = {{"C:\\Temp\\orvanelumo.log"}, {"/tmp/logs/"}, {"a/b\\c.log"}, {""},
                        {"C:\\Temp\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    _ZEMLogger* small = ZEMFileLoggerNew(c.path, 0);
    _ZEMLogger* large = ZEMFileLoggerNew(c.path, 102400000);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(small->Path(), c.path);
    EXPECT_EQ(small->Path(), large->Path());
    std::string copy = small->Path();
    copy += "changed";
    EXPECT_EQ(small->Path(), c.path);
    EXPECT_EQ(zem_inspect::RefCount(small), 1);
    ZEMRelease(small);
    ZEMRelease(large);
  }
}

TEST(ZEMFileLoggerTest, UnattachedLoggerIsDestroyedByItsRelease) {
  const zem_internal::LockCounts before = zem_inspect::Locks();
  _ZEMLogger* logger = ZEMFileLoggerNew("some.log", 1);
  EXPECT_EQ(zem_inspect::Locks().allocated, before.allocated + 1);
  ZEMRelease(logger);
  EXPECT_EQ(zem_inspect::Locks().allocated, before.allocated);
  EXPECT_EQ(zem_inspect::Locks().held, before.held);
}

}  // namespace
