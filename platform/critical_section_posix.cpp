// POSIX: a critical section is one lock word that names its owner, and a depth, so that its owner
// may enter again as in a Win32 critical section, and so that a child made by fork can tell a
// section that a thread the fork left behind held from one its own threads hold. Entering and
// leaving uncontended cost a compare-and-swap and an exchange (a recursive pthread mutex cost
// four times the instructions, and a log line takes one); a thread that finds it taken sleeps on
// the word (a futex).
//
// The word, 32 bits (a futex word):
//   0                      free
//   owner                  taken
//   owner | kSleepers      taken, and a thread may sleep on it: the leaver wakes one
// The owner is a thread's identity: its thread id (bits 0-21) and the fork generation of the
// process it was made in (bits 22-30, counted modulo 512). A fork's child has one thread, the
// forking one, which keeps its identity (the survivor); threads made in the child get the child's
// generation. So in any process an identity names at most one live thread, and a held word whose
// owner is neither the survivor nor of the current generation was taken by a thread a fork left
// behind: no thread of this process will ever leave it.
//
// Fork, what each held section becomes in the child:
//   held by a thread the fork left behind   the first entrant takes it over (one compare-and-swap
//                                           on the word decides among several), told so by
//                                           Enter's result: what it guards may be half-changed
//   held by the forking thread              still the forking thread's, as POSIX keeps a mutex the
//                                           forking thread holds: it is in the middle of its own
//                                           work under the section and will leave it; until then
//                                           the child's other threads wait, as they would have
//   free                                    free
// Identities cannot collide: thread ids are unique among live threads, and the survivor's
// generation differs from the child's. Only after 512 nested forks without exec could a survivor's
// generation come round again, and only a new thread that also got the survivor's old thread id
// would then share its identity.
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

// Linux caps thread ids at PID_MAX_LIMIT, 2^22 on 64-bit kernels (32768 on 32-bit ones).
constexpr unsigned kThreadIdBits = 22;
constexpr std::uint32_t kThreadIdMask = (1u << kThreadIdBits) - 1;
constexpr std::uint32_t kGenerationMask = (1u << 9) - 1;
constexpr std::uint32_t kSleepers = 1u << 31;

struct Lock {
  std::uint32_t word;   // see the table above
  std::uint32_t depth;  // entries of the owner not yet left; the owner's alone
};

Lock* Native(unsigned char* storage) { return std::launder(reinterpret_cast<Lock*>(storage)); }

// Written only in a forked child's handler, while the child has its one thread; read by threads
// made later.
std::uint32_t g_generation = 0;  // forks since the first section was entered, modulo 512
std::uint32_t g_survivor = 0;    // the forking thread's identity; 0 when it never had one

// The calling thread's identity; 0 until it first enters a section. Kept across fork: the child's
// one thread is the survivor.
thread_local std::uint32_t t_identity = 0;

void OnForkedChild() {
  g_generation = (g_generation + 1) & kGenerationMask;
  g_survivor = t_identity;
}

// Registered when the program (or the library holding this code) is loaded, before any fork can
// matter: registering on first use would put a guard of static initialisation on the way, which
// a fork could leave held.
[[maybe_unused]] const bool g_forkHandlerRegistered = (RunInForkedChild(&OnForkedChild), true);

__attribute__((noinline)) std::uint32_t MakeIdentity() {
  t_identity = (CurrentThreadId() & kThreadIdMask) | (g_generation << kThreadIdBits);
  return t_identity;
}

inline std::uint32_t Identity() {
  const std::uint32_t identity = t_identity;
  return __builtin_expect(identity != 0, 1) ? identity : MakeIdentity();
}

// Whether `owner` (a held word without kSleepers) is a thread that a fork left behind.
bool LeftBehindByFork(std::uint32_t owner) {
  return (owner >> kThreadIdBits) != g_generation && owner != g_survivor;
}

void Sleep(std::uint32_t* word, std::uint32_t seen) {
#ifdef __linux__
  ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
  (void)word;
  (void)seen;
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

// Takes the section, which held `seen` a moment ago, for `self`; true when it was taken over from
// a thread a fork left behind.
__attribute__((noinline)) bool EnterContended(Lock* lock, std::uint32_t self, std::uint32_t seen) {
  for (;;) {
    if (seen == 0) {
      // Taken marked "may sleep": others may still be asleep on it.
      if (__atomic_compare_exchange_n(&lock->word, &seen, self | kSleepers, false,
                                      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        return false;
      }
      continue;
    }
    if (LeftBehindByFork(seen & ~kSleepers)) {
      // One entrant wins; the others see the winner, a live thread, and wait for it. The mark is
      // kept: a needless wake costs a system call, a lost one a thread.
      if (__atomic_compare_exchange_n(&lock->word, &seen, self | (seen & kSleepers), false,
                                      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        return true;
      }
      continue;
    }
    // Marked "may sleep" before sleeping, so that the leaver wakes one.
    if ((seen & kSleepers) == 0) {
      if (!__atomic_compare_exchange_n(&lock->word, &seen, seen | kSleepers, false,
                                       __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        continue;
      }
      seen |= kSleepers;
    }
    Sleep(&lock->word, seen);
    seen = __atomic_load_n(&lock->word, __ATOMIC_RELAXED);
  }
}

}  // namespace

CriticalSection::CriticalSection() noexcept {
  static_assert(sizeof(Lock) <= sizeof(storage_), "the lock does not fit");
  new (storage_) Lock{0, 0};
}

CriticalSection::~CriticalSection() = default;

bool CriticalSection::Enter() noexcept {
  Lock* lock = Native(storage_);
  const std::uint32_t self = Identity();
  std::uint32_t seen = 0;
  if (__atomic_compare_exchange_n(&lock->word, &seen, self, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_RELAXED)) {
    lock->depth = 1;
    return false;
  }
  // Only this thread ever stores its own identity there, so finding it tells ownership.
  if ((seen & ~kSleepers) == self) {
    ++lock->depth;
    return false;
  }
  const bool takenOver = EnterContended(lock, self, seen);
  lock->depth = 1;
  return takenOver;
}

void CriticalSection::Leave() noexcept {
  Lock* lock = Native(storage_);
  if (--lock->depth != 0) return;
  if ((__atomic_exchange_n(&lock->word, 0u, __ATOMIC_RELEASE) & kSleepers) != 0) {
    WakeOne(&lock->word);
  }
}

}  // namespace platform
