// POSIX: a critical section is a lock word, its owner's thread id and a depth, so that its owner
// may enter again as in a Win32 critical section. Entering and leaving uncontended cost a
// compare-and-swap and an exchange (a recursive pthread mutex cost four times the instructions,
// and a log line takes one); a thread that finds it taken sleeps on the word (a futex).
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/futex.h>
#endif

#include <cstdint>
#include <new>

#include "platform/critical_section.h"
#include "platform/thread.h"

namespace platform {

namespace {

struct Lock {
  std::uint32_t word;   // 0 free, 1 taken, 2 taken and someone may sleep on it
  std::uint32_t owner;  // the owner's thread id; 0 when free
  std::uint32_t depth;  // entries of the owner not yet left
};

Lock* Native(unsigned char* storage) { return std::launder(reinterpret_cast<Lock*>(storage)); }

void Sleep(std::uint32_t* word) {
#ifdef __linux__
  ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 2u, nullptr, nullptr, 0);
#else
  (void)word;
  ::sched_yield();
#endif
}

void WakeOne(std::uint32_t* word) {
#ifdef __linux__
  ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
  (void)word;
#endif
}

__attribute__((noinline)) void EnterContended(Lock* lock) {
  // Marked "someone may sleep" before sleeping, so that the leaver wakes one.
  while (__atomic_exchange_n(&lock->word, 2u, __ATOMIC_ACQUIRE) != 0) Sleep(&lock->word);
}

}  // namespace

CriticalSection::CriticalSection() noexcept {
  static_assert(sizeof(Lock) <= sizeof(storage_), "the lock does not fit");
  new (storage_) Lock{0, 0, 0};
}

CriticalSection::~CriticalSection() = default;

void CriticalSection::Enter() noexcept {
  Lock* lock = Native(storage_);
  const std::uint32_t self = CurrentThreadId();
  // Only this thread ever stores its own id there, so reading it back tells ownership.
  if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == self) {
    ++lock->depth;
    return;
  }
  std::uint32_t expected = 0;
  if (!__atomic_compare_exchange_n(&lock->word, &expected, 1u, false, __ATOMIC_ACQUIRE,
                                   __ATOMIC_RELAXED)) {
    EnterContended(lock);
  }
  __atomic_store_n(&lock->owner, self, __ATOMIC_RELAXED);
  lock->depth = 1;
}

void CriticalSection::Leave() noexcept {
  Lock* lock = Native(storage_);
  if (--lock->depth != 0) return;
  __atomic_store_n(&lock->owner, 0u, __ATOMIC_RELAXED);
  if (__atomic_exchange_n(&lock->word, 0u, __ATOMIC_RELEASE) == 2) WakeOne(&lock->word);
}

}  // namespace platform
