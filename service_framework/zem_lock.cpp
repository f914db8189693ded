// ZEMLock: a critical section in its own zero-filled heap block.
#include "zem_lock.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/critical_section.h"

namespace {
// Kept so that tests can see that a destroyed object leaves no critical section behind.
std::atomic<long> g_allocated{0};
std::atomic<long> g_held{0};
}  // namespace

ZEMLock::ZEMLock() : section(nullptr), held(false) {
  void* block = ::operator new(sizeof(platform::CriticalSection));
  std::memset(block, 0, sizeof(platform::CriticalSection));
  section = new (block) platform::CriticalSection();
  g_allocated.fetch_add(1, std::memory_order_relaxed);
}

ZEMLock::~ZEMLock() {
  if (held) {
    held = false;
    g_held.fetch_sub(1, std::memory_order_relaxed);
    section->Leave();
  }
  section->~CriticalSection();
  ::operator delete(static_cast<void*>(section));
  section = nullptr;
  g_allocated.fetch_sub(1, std::memory_order_relaxed);
}

void ZEMLock::Lock() {
  section->Enter();
  held = true;
  g_held.fetch_add(1, std::memory_order_relaxed);
}

void ZEMLock::Unlock() {
  held = false;
  g_held.fetch_sub(1, std::memory_order_relaxed);
  section->Leave();
}

namespace zem_internal {
LockCounts CurrentLockCounts() noexcept {
  return LockCounts{g_allocated.load(std::memory_order_relaxed),
                    g_held.load(std::memory_order_relaxed)};
}
}  // namespace zem_internal
