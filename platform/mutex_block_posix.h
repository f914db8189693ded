// POSIX backend of the named mutex, shared between its units: the layout of the mutex file's
// shared block (defined once, here), the mapping of a file, the spinning helpers, and what each
// unit offers the others. The units: mutex_file_posix.cpp (the private folder, making, checking
// and replacing a mutex file), named_mutex_posix.cpp (the robust lock: spin, wait, release) and
// hand_over_posix.cpp (lines handed over and the append record, with its protocol table).
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/named_mutex.h"

namespace platform {
namespace mutex_posix {

// The file, page by page (layout 3):
//   page 0      the block (SharedBlock): the head (mutex, magic, boot id, layout word), then the
//               append record (with the owner's own line), the hand-over words, the carried
//               words and the rotation word
//   pages 1-32  one slot each (Slot): a head (state word, length, the line's file and stamp, the
//               writer's pid namespace and life token) and the line
//   pages 33-42 the places of unsettled appends (Places)
// Who writes what is said at each structure below and in hand_over_posix.cpp's table.

// Marks a set-up mutex file. With the mutex, the boot id and the layout word it makes the head of
// the file, which keeps its place in every layout, for good: writers of any version open the same
// file ("m3.<name>") and lock the same mutex, so they exclude each other whatever else they know.
constexpr std::uint64_t kMagic = 0x34584d4152564931ull;

// The ABI of this build, as far as the file's layout depends on it: pointer size, the alignment of
// a 64-bit word inside a structure (4 on i386), the size of pthread_mutex_t (the head's offsets).
struct AlignProbe {
  char c;
  std::uint64_t word;
};
constexpr std::uint32_t kAbi = static_cast<std::uint32_t>(
    (sizeof(void*) << 16) | (offsetof(AlignProbe, word) << 8) | sizeof(pthread_mutex_t));
// The layout word: the version of everything after the head (record, hand-over, slots, places)
// in the low byte, and the ABI that wrote it above. A process uses those parts only in a file of
// its own layout word; in another it uses the mutex alone (no record, no hand-over). A later
// layout changes this number, never the head, and may make the file longer, not shorter. Layout
// 1 (the word 1, no ABI) had one parking place and no places page; layout 2 kept only the first
// 64 bytes of an append, which do not tell lines apart (hand_over_posix.cpp, (S)).
constexpr std::uint32_t kLayoutVersion = 3;
constexpr std::uint32_t kLayout = kLayoutVersion | (kAbi << 8);
// Where other ABIs put the head: the magic right behind a pthread_mutex_t of these sizes (i386
// and 32-bit ARM 24, x32 32, x86-64 40, AArch64 48). A file with this boot's head at another
// ABI's place belongs to processes that cannot share its mutex with us: never used, never
// replaced (mutex_file_posix.cpp).
constexpr std::size_t kHeadPlaces[] = {24, 32, 40, 48};

constexpr std::size_t kBlockSize = 4096;                 // the first page: mutex and record
constexpr std::size_t kRecordPathCapacity = 2048;
constexpr std::size_t kBootIdCapacity = 40;

// Lines handed over: one slot per waiting writer, a page each, after the first page.
constexpr unsigned kSlots = 32;
constexpr std::size_t kSlotSize = 4096;
// Unsettled appends: more places than slots, so that one is always free or holds no line
// (hand_over_posix.cpp, R3).
constexpr unsigned kPlaces = kSlots + 1;
constexpr std::size_t kPlacesSize = 10 * 4096;
// The owner's own line (its first bytes), kept with the record of its append: with the carried
// lines, still in their slots, it is the evidence of where in the file the append began when the
// size known before it may be stale (hand_over_posix.cpp, (S)).
constexpr std::size_t kOwnLineCapacity = 1024;
constexpr std::size_t kFileSize = kBlockSize + kSlots * kSlotSize + kPlacesSize;

// The append in progress under the mutex, and what is known of the file appended to last. Read
// and written only by the mutex's owner (device, inode and birth are also read by writers that
// decide whether to hand a line over); left behind as it stands by an owner that dies.
struct AppendRecord {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t birth;  // with device and inode, names the file for certain (FileIdentity)
  std::int64_t end;     // that file's size after the last whole append under the mutex; -1 unknown
  std::int64_t before;  // while appending: the file's size before the append (end, or measured)
  std::int64_t length;  // while appending: the bytes being appended
  std::uint32_t measured;  // while appending: `before` measured for this append (not end)
  std::uint32_t ownLength;  // while appending: the owner's own line, the append's first part:
  std::uint32_t unit;       // its length, the bytes of one of its characters (1 or 2; its line
                            // end is '\n' in that width), and its first bytes (`own`)
  std::uint32_t appending;
  std::uint32_t batch;       // while appending: the slots whose lines follow the owner's own
  // The places in use (Places): how many, and a bit per inode number modulo 64, so that an owner
  // appending to a file no place names looks at one word.
  std::uint32_t placesActive;
  std::uint64_t placeInodes;
  // Files that a place was given up in, a bit per inode number modulo 64 (never cleared): an
  // owner that measures such a file's size before appending also looks at its last line end.
  std::uint64_t givenUpInodes;
  std::uint32_t pathLength;  // 0: path not known (too long to keep)
  char path[kRecordPathCapacity];  // absolute
  unsigned char own[kOwnLineCapacity];
};

// An unfinished append that could not be settled when it was found (its file neither at its path
// nor open in that owner, or its cut failed), kept for an owner that has the file open: its
// carried lines stay waiting, neither written nor dropped, until then. Owner only.
struct Place {
  std::uint32_t active;
  std::uint32_t cutFailed;  // settled once, and its cut failed
  std::uint32_t batch;      // its carried slots still waiting; their words: Places::carried
  std::uint32_t wrote;      // the slots the append carried, in its order (ascending)
  std::uint64_t order;      // parked as the order-th: the oldest is given up first
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t birth;
  std::int64_t before;
  std::int64_t length;
  std::uint32_t measured;
  std::uint32_t ownLength;
  std::uint32_t unit;
  unsigned char own[kOwnLineCapacity];
};
struct Places {
  std::uint64_t next;  // order of the next place parked
  // The word each slot of a place's batch had when carried (a slot is in one batch at most).
  std::uint64_t carried[kSlots];
  Place place[kPlaces];
};
static_assert(sizeof(Places) <= kPlacesSize, "the places fit their pages");

// Which slots hold what, in one cache line apart from the mutex.
struct HandOver {
  std::uint32_t ready;     // bit i: slot i holds a line that no owner has appended yet
  std::uint32_t sleeping;  // bit i: the writer of slot i sleeps (or is about to) on `epoch`
  std::uint32_t epoch;     // futex word: moves on at each release that someone sleeps for
  std::uint32_t lastServed;  // how many others' lines the last append carried (owner only)
};

struct SharedBlock {
  // The head: the same places in every layout.
  pthread_mutex_t mutex;
  std::uint64_t magic;
  char bootId[kBootIdCapacity];
  std::uint32_t layout;
  // Layout 3.
  AppendRecord record;
  alignas(64) HandOver handOver;
  // While appending (owner only, left behind by an owner that dies): the state word of each slot
  // of record.batch as the append took it.
  std::uint64_t carried[kSlots];
  // Reserved for rotation, 0 until it is used: the generation of the log's set of files, moved on
  // by the owner that rotates it and compared by every owner before it appends (a word of this
  // layout, so that rotation needs no layout of its own; writers of older layouts use the mutex
  // alone and follow the path).
  alignas(64) std::uint64_t rotation;
};
static_assert(sizeof(SharedBlock) <= kBlockSize, "the block fits one page");
static_assert(offsetof(SharedBlock, mutex) == 0 &&
                  offsetof(SharedBlock, magic) == sizeof(pthread_mutex_t) &&
                  offsetof(SharedBlock, bootId) == sizeof(pthread_mutex_t) + 8 &&
                  offsetof(SharedBlock, layout) == sizeof(pthread_mutex_t) + 8 + kBootIdCapacity,
              "the head keeps its places");

// A slot's state word: the writer's process id in the high half; the low half counts the slot's
// uses (in steps of 4) and holds its state in its two low bits. A writer claims a free slot,
// copies its line in and marks it ready; an owner appends the line and marks it done; the writer
// sees that and frees the slot, and the count moves on. The count keeps a slot that was freed
// and claimed again from being mistaken for the one a writer waits on.
enum SlotState : std::uint64_t { kSlotFree = 0, kSlotClaimed = 1, kSlotReady = 2, kSlotDone = 3 };
constexpr std::uint64_t kStateMask = 3;
constexpr std::uint64_t kUseStep = 4;
constexpr std::uint64_t kUseMask = 0xffffffffull & ~kStateMask;

struct SlotHead {
  std::uint64_t word;
  std::uint32_t length;
  std::uint32_t unitBytes;    // of the line's stamp (LineStamp)
  std::uint64_t device;       // the line's file, for certain (FileIdentity::SameFileAs)
  std::uint64_t inode;
  std::uint64_t birth;
  std::int64_t stampSecond;   // LineStamp::second
  std::uint64_t pidNamespace; // the writer's (PidNamespace): where its process id means it; 0
                              // from the slot's freeing until its new claimant writes its own
  std::uint64_t life;         // the writer's life token: a byte of the mutex file its handle
                              // holds a lock on while its process lives (WriterGone); 0 none, and
                              // from the slot's freeing until its new claimant writes its own
};
constexpr std::size_t kSlotCapacity = kSlotSize - sizeof(SlotHead);
struct Slot {
  SlotHead head;
  char data[kSlotCapacity];
};
static_assert(sizeof(Slot) == kSlotSize, "a slot is one page");

inline std::uint64_t SlotState(std::uint64_t word) { return word & kStateMask; }
inline pid_t SlotOwner(std::uint64_t word) { return static_cast<pid_t>(word >> 32); }
inline std::uint64_t SlotWord(std::uint64_t uses, std::uint64_t state, pid_t pid) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) << 32) | (uses & kUseMask) |
         state;
}


// A mapped mutex file.
struct Mapping {
  SharedBlock* block = nullptr;
  int fd = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool ourLayout = false;  // the parts after the head are ours to use
};

// The spinning of the lock, shared with the hand-over's waiting writers and gathering owner.
// Spinning before parking: a free function Wait() calls first. A waiter that sleeps on the
// mutex costs a futex wait, the holder's futex wake and a wake-up of some microseconds; when a
// line's hold is shorter than that, a waiter that watches the lock for a bounded time and takes
// it when it comes free saves them.
// How long Wait() spins before it parks, chosen with scripts/bench (4 CPUs, 4 and 8 writers,
// budgets of 0 to 20 us run in pairs). On a quiet machine, where a waiter sleeps for about every
// other line, 20 us cut the time per line by 35% (4 writers) and 25% (8 writers) against no spin,
// and the writers' processor time fell too (a sleep and a wake-up cost more than the spin);
// 5 us gave 28% and 13%, 1 us 9% and none. On a machine loaded by other work, where the writers
// take turns only every 100 to 1000 lines, no budget changed the time per line beyond the noise
// and the processor time rose by up to 45%. The budget also bounds what a holder put off its CPU
// costs each waiter.
constexpr std::int64_t kSpinBudgetNs = 20000;

inline std::int64_t SpinClockNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// True while the mutex looks owned. glibc keeps the owner's thread id in the lock word (the
// futex; the two high bits flag waiters and a dead owner); reading it costs no write to the
// shared cache line, unlike a try-lock. Elsewhere always "maybe free", so every round tries.
inline bool LooksOwned(pthread_mutex_t* mutex) {
#ifdef __GLIBC__
  return (__atomic_load_n(&mutex->__data.__lock, __ATOMIC_RELAXED) & 0x3fffffff) != 0;
#else
  (void)mutex;
  return false;
#endif
}

// As LooksOwned, as a seq_cst load: a sleeping writer's look after it set its sleeping bit, which
// must not be answered before the bit is seen (hand_over_posix.cpp, (f)).
inline bool LooksOwnedAfterMark(pthread_mutex_t* mutex) {
#ifdef __GLIBC__
  return (__atomic_load_n(&mutex->__data.__lock, __ATOMIC_SEQ_CST) & 0x3fffffff) != 0;
#else
  (void)mutex;
  return false;
#endif
}


// mutex_file_posix.cpp: maps the mutex file of `name`, making it when missing and replacing it
// when damaged (or when it is the file `condemned`, one whose mutex refused to lock).
bool MapNamed(const std::u16string& name, Mapping& out, const Mapping* condemned = nullptr);
// Whether the mapped file is still the set-up file at the mutex's name.
bool StillCurrent(const std::u16string& name, const Mapping& m);
void Unmap(Mapping& m);

// named_mutex_posix.cpp: after a lock call returned 0 or EOWNERDEAD, the wait's outcome.
MutexWait Taken(SharedBlock* b, int r);

// named_mutex_posix.cpp: the processors this process may run on (sched_getaffinity), read once.
unsigned UsableProcessors() noexcept;

// Whether spinning (a waiter watching the lock or its slot, an owner gathering lines) can pay:
// only while every thread it waits for can be running at the same time, `runners` of them (the
// spinner and the owner included). With more, a spinner takes the processor from the very thread
// it waits for (measured with scripts/bench on 2 processors: spinning and gathering made the
// hand-over slower than a lock per line).
inline bool SpinningPays(unsigned runners) noexcept { return runners <= UsableProcessors(); }

}  // namespace mutex_posix

struct NamedMutexHandle::Impl {
  mutex_posix::Mapping map;
  std::u16string name;
  std::int64_t lastSweepNs = 0;  // when this handle last looked for writers that are gone (SweepDue)
  std::uint64_t life = 0;  // the byte of map.fd this handle holds locked (SlotHead::life); 0 none
};

namespace mutex_posix {

// hand_over_posix.cpp: wakes the writers of `sleeping` (see WakeSleepers).
void WakeSleepersNow(SharedBlock* b, std::uint32_t sleeping);

// Run after each release: writers asleep for their lines are either done now, or free to take
// the mutex. The look comes after the release in every thread's view (a sleeper marks itself,
// then looks at the lock), so that no sleeper is missed. (ThreadSanitizer knows no fences: a
// read-modify-write there.)
inline void WakeSleepers(SharedBlock* b) {
#if defined(__SANITIZE_THREAD__)
  const std::uint32_t sleeping = __atomic_fetch_or(&b->handOver.sleeping, 0u, __ATOMIC_SEQ_CST);
#else
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  const std::uint32_t sleeping = __atomic_load_n(&b->handOver.sleeping, __ATOMIC_RELAXED);
#endif
  if (sleeping != 0) WakeSleepersNow(b, sleeping);
}

}  // namespace mutex_posix
}  // namespace platform
