// An in-process lock that its owner thread may enter again (a Win32 critical section; POSIX: a
// lock word naming its owner thread, a futex to sleep on when taken), which a child made by fork
// can still enter when a thread the fork left behind held it.
#pragma once

#include <cstddef>

namespace platform {

class CriticalSection {
 public:
  CriticalSection() noexcept;
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Enters, waiting while another thread holds it. True only in a child made by fork, when a
  // thread that the fork left behind (any but the forking one) held it at the fork: the caller
  // holds it now, but what it guards may have been left half-changed, to be made whole or
  // forgotten before use. A section the forking thread held stays that thread's in the child.
  // Windows: always false (no fork).
  bool Enter() noexcept;
  void Leave() noexcept;

 private:
  // Room for CRITICAL_SECTION (24 bytes on i686, 40 on x86_64) or the POSIX lock (8); each
  // backend checks that its native object fits.
  alignas(8) unsigned char storage_[48];
};

// Holds a CriticalSection for one scope.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& section) noexcept
      : section_(section), takenOver_(section.Enter()) {}
  ~CriticalSectionGuard() { section_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

  // Whether entering took the section over from a thread a fork left behind (see
  // CriticalSection::Enter): what it guards may be half-changed.
  bool TakenOverAfterFork() const noexcept { return takenOver_; }

 private:
  CriticalSection& section_;
  bool takenOver_;
};

}  // namespace platform
