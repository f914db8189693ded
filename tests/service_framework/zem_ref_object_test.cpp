// Tests of ZEMLock and ZEMRefObject: counting, destruction inside Release, the locks left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zem_inspect.h"

namespace {

// A concrete object that reports its destruction.
class Probe : public ZEMRefObject {
 public:
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  std::uint32_t TypeTag() const override { return 0x50726F62; }

 private:
  int* destroyed_;
};

TEST(ZEMRefObjectTest, CountsReferencesAndDestroysOnLastRelease) {
  int destroyed = 0;
  auto* probe = new Probe(&destroyed);
  EXPECT_EQ(zem_inspect::RefCount(probe), 1);
  EXPECT_EQ(probe->AddRef(), probe);
  EXPECT_EQ(zem_inspect::RefCount(probe), 2);
  probe->Release();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(zem_inspect::RefCount(probe), 1);
  probe->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ZEMRefObjectTest, LastReleaseLeavesNoCriticalSectionEnteredOrAllocated) {
  const zem_internal::LockCounts before = zem_inspect::Locks();
  int destroyed = 0;
  auto* probe = new Probe(&destroyed);
  EXPECT_EQ(zem_inspect::Locks().allocated, before.allocated + 1);
  EXPECT_EQ(zem_inspect::Locks().held, before.held);
  probe->AddRef();
  probe->Release();
  EXPECT_EQ(zem_inspect::Locks().held, before.held);
  ZEMRelease(probe);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(zem_inspect::Locks().allocated, before.allocated);
  EXPECT_EQ(zem_inspect::Locks().held, before.held);
  ZEMRelease(nullptr);  // accepted, does nothing
}

TEST(ZEMLockTest, DestroyingLeavesAHeldSectionOnceAndAnUnheldOneAlone) {
  const zem_internal::LockCounts before = zem_inspect::Locks();
  {
    ZEMLock unheld;
    unheld.Lock();
    unheld.Unlock();
  }
  EXPECT_EQ(zem_inspect::Locks().allocated, before.allocated);
  EXPECT_EQ(zem_inspect::Locks().held, before.held);
  {
    ZEMLock held;
    held.Lock();
    EXPECT_EQ(zem_inspect::Locks().held, before.held + 1);
  }
  EXPECT_EQ(zem_inspect::Locks().allocated, before.allocated);
  EXPECT_EQ(zem_inspect::Locks().held, before.held);
}

// References taken and given back on many threads at once: the count stays exact, and the object
// is destroyed exactly once, by whichever Release comes last.
TEST(ZEMRefObjectTest, ConcurrentAddRefAndReleaseDestroyExactlyOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  int destroyed = 0;
  auto* probe = new Probe(&destroyed);
  for (int i = 0; i < kThreads; ++i) probe->AddRef();  // one reference per thread
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        probe->AddRef();
        probe->Release();
      }
      probe->Release();
    });
  }
  go = true;
  probe->Release();  // the creator's reference: one of the threads now ends the object
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(destroyed, 1);
}

TEST(ZEMRefObjectTest, TypeTagsOfTheConcreteClasses) {
  EXPECT_EQ(ZEMFileLoggerTypeTag(), 0x464C6F67u);
  EXPECT_EQ(ZEMLoggingServiceTypeTag(), 0x4C6F6720u);
  _ZEMLogger* logger = ZEMFileLoggerNew("x.log", 0);
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->TypeTag(), ZEMFileLoggerTypeTag());
  _ZEMLoggingService* service = ZEMLoggingServiceGet("type-tag");
  EXPECT_EQ(service->TypeTag(), ZEMLoggingServiceTypeTag());
  ZEMRelease(service);
  ZEMRelease(logger);
}

}  // namespace
