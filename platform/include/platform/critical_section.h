// An in-process lock that its owner thread may enter again (a Win32 critical section; POSIX: a
// lock word with its owner's thread id, a futex to sleep on when taken).
#pragma once

#include <cstddef>

namespace platform {

class CriticalSection {
 public:
  CriticalSection() noexcept;
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() noexcept;
  void Leave() noexcept;

 private:
  // Room for CRITICAL_SECTION (24 bytes on i686, 40 on x86_64) or the POSIX lock (12); each
  // backend checks that its native object fits.
  alignas(8) unsigned char storage_[48];
};

// Holds a CriticalSection for one scope.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& section) noexcept : section_(section) {
    section_.Enter();
  }
  ~CriticalSectionGuard() { section_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace platform
