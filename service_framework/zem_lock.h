// ZEMLock: the owner of one platform critical section, with a flag that tells whether it is held.
#pragma once

namespace platform {
class CriticalSection;
}

class ZEMLock {
 public:
  // Allocates a zero-filled block for the critical section and initialises it; not held.
  ZEMLock();
  // Leaves the critical section once if it is held (the last Release of an object destroys the
  // object while holding its lock), then deletes it and frees its block.
  virtual ~ZEMLock();
  ZEMLock(const ZEMLock&) = delete;
  ZEMLock& operator=(const ZEMLock&) = delete;

  // Enters the critical section, waiting as the platform does, then marks the lock held.
  void Lock();
  // Clears the held mark, then leaves the critical section.
  void Unlock();

 private:
  platform::CriticalSection* section;
  bool held;
};

namespace zem_internal {
// Critical sections of ZEMLock objects alive and held at this moment, process-wide.
struct LockCounts {
  long allocated;
  long held;
};
LockCounts CurrentLockCounts() noexcept;
}  // namespace zem_internal
