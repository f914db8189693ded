// InvokerHelper in this process: the updater library's callback against the helper's teardown.
#include "invoker_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.h"

namespace {

// 0: no callback yet; 1: a callback is held inside the invoker's callback; 2: let it go on.
std::atomic<int> g_stage{0};

void HoldCallback() {
  g_stage.store(1);
  while (g_stage.load() != 2) std::this_thread::yield();
}

class InvokerCallbackTest : public testsupport::TempDirTest {
 protected:
  void TearDown() override {
    invoker::InvokerHelper::setCallbackHookForTesting(nullptr);
    invoker::InvokerHelper::destroyInstance();
    testsupport::TempDirTest::TearDown();
  }
};

TEST_F(InvokerCallbackTest, CallbackDuringTeardownTouchesNoFreedMemory) {
  // The library may call back on a thread of its own at any time, also while the helper is being
  // destroyed: the callback, held after it has begun, goes on once the helper is gone. Under
  // AddressSanitizer a store into the freed helper fails the test.
  invoker::InvokerHelper::getInstance();
  invoker::InvokerHelper::setCallbackHookForTesting(&HoldCallback);
  std::thread library([] { OrvaneLumo_CFUCallbackFn(7); });
  while (g_stage.load() != 1) std::this_thread::yield();
  invoker::InvokerHelper::destroyInstance();
  EXPECT_EQ(invoker::InvokerHelper::currentInstance(), nullptr);
  g_stage.store(2);
  library.join();
}

}  // namespace
