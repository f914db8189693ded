// POSIX: lines handed to the owner of a named mutex, and the record of the owner's appends with
// its repair; the protocol's table comes first.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_posix.h"
#include "mutex_block_posix.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/handle.h"
#include "platform/named_mutex.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace platform {

using namespace mutex_posix;

// THE PROTOCOL
//
// A writer that finds the mutex owned leaves its line in a slot and waits for the owner to append
// it: several writers' lines then go out in one write, and the mutex changes hands far less often
// (a hand-off costs a wake-up, a sleep and a context switch, more than the write itself).
//
// (a) Who writes which word (the layout: mutex_block_posix.h)
//   word                      written by                       read without the mutex by
//   slot.word (CAS only)      writer: claim, ready, free;      writers (claim), the owner
//                             owner: done; sweeper: free
//   slot head and line        its writer, while CLAIMED        nobody
//                             (life, then pidNamespace, first);
//                             the owner: the stamp's ms, READY;
//                             FreeSlot: life, pidNamespace := 0
//   handOver.ready            writer: set its bit; owner:      writers (LinesWaiting, Gather)
//                             clear (MarkDone, take back)
//   handOver.sleeping, epoch  writer: sets its bit, clears it  releasers (WakeSleepers)
//                             on return; releaser: clears the
//                             bits it read, epoch += 1
//   record.device/inode/birth the owner (RecordNewFile)        writers: hand over or not
//   the rest of the record,   the owner only                   nobody
//   carried[], the places
//   (unsettled appends)
//
// (b) A slot's life (the word: writer's pid, use count n, state)
//   FREE(n) --claim (WaitOrHandOver, CAS)--> CLAIMED(n) --line, head written; CAS--> READY(n)
//   READY(n) --owner appends it, MarkDone--> DONE(n) --its writer sees it; CAS--> FREE(n+1)
//   shortcuts: READY(n) --writer owns the mutex, line not written: takes it back--> FREE(n+1)
//              CLAIMED/READY/DONE --sweep, writer gone for certain (WriterGone)--> FREE(n+1)
//   The count tells a slot freed and claimed again from the one a writer waits on; a writer that
//   finds its word moved on (freed by a sweep) was never written and writes its line itself.
//   A slot is carried only into the owner's file for certain (device, inode and birth), only
//   when the owner can stamp it (StampCarried: same second and date, and the owner's reading not
//   earlier than the line's own), and never while it belongs to an unsettled append (a place's
//   batch, its word unchanged); others stay READY for their writers or a later owner.
//
// (c) An owner's append (AppendOwned, AppendJoined); `record.appending` is the pending word
//   1 unsettled work first (record.appending, or a place naming this very file): the repair of
//     (d) runs with this file as the owner's own descriptor, whatever file the caller repaired
//     with (a caller may switch its file between its repair and its append). A place of this
//     file still unsettled afterwards (its cut failed again) is given up (GiveUp): its carried
//     lines whole in the file are marked DONE (never sent again), its torn piece stays and gets a
//     line end (SealTornEnd), its other lines leave its batch (READY: appended once more, whole).
//     So nothing is ever appended behind a piece a place could still cut, nor glued to one, and
//     the record is always closed here. A place given up for want of room (R3) marks its file in
//     givenUpInodes: the next owner that measures that file's size seals its end the same way.
//   2 the record names another file: identity and absolute path recorded, end := -1
//     (RecordNewFile).
//   3 before := record.end (no system call), or, when it is -1, the file's size measured now
//     (lseek SEEK_END; measured := 1). record.end is -1 after RecordNewFile, ForgetAppendedSize
//     (the target calls it at its opening, after emptying the file and once a second), any repair
//     and any failed write. Not to be had: the line goes out without a record.
//   4 gather: wait up to kGatherNs for as many READY lines as the last append carried.
//   5 pick the READY slots of this file, not in a place's batch, that can be stamped; stamp them;
//     carried[i] := slot word.
//   6 record: batch, before, measured, length, the owner's own line (its length, the width of
//     its characters, its first kOwnLineCapacity bytes: a copy of its length); appending := 1.
//   7 writev (own line first, then the carried ones); record.end := before + length (-1 when the
//     write failed).
//   8 MarkDone: ready bits of the carried slots cleared, then the slots whose word is still
//     carried[i] marked DONE.
//   9 appending := 0 (CloseRecord).
//   A failed write (a full disk) is taken back by File, and the lines go out one by one, each
//   measured and recorded as above.
//
// (d) The repair (RepairUnfinishedAppend(own), run by every owner after its wait, and by (c)1)
//   R0 appending == 0, and no place active or none whose inode has own's bit (placeInodes):
//      nothing (two words looked at).
//   R1 appending == 1 and places active: every place's batch keeps only the slots that still hold
//      the word it carried (StillCarried: a slot taken back or freed since holds another line),
//      so that batches keep disjoint slots when this append is placed (R3). (MarkDone checks the
//      words itself, and so does the exclusion from carrying.)
//   R2 appending == 1: find the recorded file: at its absolute path with the same identity, or
//      `own` when it is that file for certain. Found: settle it (S). Whole: MarkDone. Untouched
//      or cut: the lines stay READY. Cut failed, or not found (removed, renamed aside, path too
//      long): the append goes to a place (R3). Then appending := 0, always.
//   R3 a place: identity, before, length, batch (Places::carried[i] := carried[i]), order; the
//      first free place, else the oldest place whose batch is empty, which is given up (its torn
//      piece stays). One always exists: kPlaces (33) > kSlots, batches keep disjoint slots (R1
//      runs first), so at most 32 places have lines. A place's lines stay READY but are not
//      carried, and are neither written nor dropped, until it is settled.
//   R4 each place whose file is `own` for certain: settled (S) through it; then freed, except
//      when its cut failed (it stays, for (c)1 to give up or a later owner to retry).
//   (S) first where the append began (LocateAppend), `start`: `before` when measured (exact).
//      Otherwise `before` came from the record, and is stale when someone changed the file
//      without it (a writer of another layout, which uses the mutex alone; copytruncate; an
//      append without the mutex); no line's first bytes tell it apart from another (the same
//      stamp, thread and text in one millisecond). The file must show the append's own bytes
//      (AppendBytes: the owner's line, then the carried lines still in their slots) from a line
//      start up to its end: a file ending inside a line, at `before` when they are there, else at
//      the last line start within `length` of the end where they are; a file ending at a line
//      end, `before` when the size is `before`, or when it is before + length with the whole
//      append there. Else none: nothing cut, lines READY (a torn piece kept, or a line twice,
//      rather than a line told written cut). Then by the file's size: inside (start, start +
//      length): cut back to `start` (lines READY; a failed ftruncate is no cut: nothing marked);
//      equal to `start`: untouched (lines READY); anything else: whole (MarkDone of the slots
//      still holding their carried words). Only a file holding, from a line start to its end, the
//      owner's own line byte for byte without being its append could mislead it.
//   Who settles a place: an owner with its file open; its lines' writers are such owners (they
//   wait with that file open and repair with it as soon as they own the mutex), and so is every
//   owner that appends to that file ((c)1). A place with no line, whose file nobody appends to
//   any more, stays until its place is needed (R3).
//
// (e) Crash points: an owner (A) or a writer (W) killed after the step named
//   A1..A5  record closed, nothing written: nothing to repair; the READY lines (stamped or not)
//           are carried by a later owner or taken back by their writers.
//   A6      record open, nothing written: (S) finds `before`: lines stay READY.
//   A7 (in) torn write: (S) cuts it back: lines stay READY, appended once later.
//   A7/A8   whole write, not marked: (S) marks the lines done: written once.
//   A8      some marked: (S) marks only slots still holding their carried word (a slot marked,
//           freed and claimed again holds a new line, never written).
//   A9      nothing left to do.
//   any     the file gone from its path and not open in the next owner, or its cut failing: R3,
//           then R4 by an owner that has it open, or (c)1 before anyone appends to it.
//   R*      a repairing owner killed: the record or the places stay as they were, or as far as
//           it got; each step leaves them in a state of this table (a place is written whole
//           before it is marked active, and the record closed after).
//   W-claim CLAIMED, never READY: the sweep frees it once the writer is found gone, and judges it
//           only after the claimant wrote its life token or namespace (FreeSlot cleared the last
//           writer's; killed before: the slot stays taken).
//   W-ready READY (its bit maybe unset): carried into its own file (written once, nobody to free
//           it: the sweep frees the DONE slot), or freed by the sweep of an owner that finds
//           every slot taken. Never carried into a later file with the same inode number (birth).
//   W-done  DONE: freed by the sweep.
//   A writer is gone for certain (WriterGone) when the byte of the mutex file named by its life
//   token is no longer locked (each handle holds an open-file-description lock on a byte of its
//   own, from before its first claim until the process ends; the kernel drops it with the
//   process, in any pid namespace); without a token (locks refused), only a process of its own
//   pid namespace judges it (kill(pid, 0)), and another namespace's slot is never taken.
//
// (f) Orderings and constants
//   - Ready bits are cleared before slots are marked DONE, so that a slot freed and claimed again
//     keeps its new bit.
//   - record.appending is set (seq_cst) before the write and cleared after the marks.
//   - The sleeper's look: each round it sets its bit (seq_cst read-modify-write), reads the epoch
//     (seq_cst), looks at its slot and then at the lock with a seq_cst load, and sleeps only if
//     its bit is still set; a releaser unlocks, then a seq_cst fence, then reads the sleeping
//     bits, clears them, moves the epoch on and wakes. The seq_cst load of the lock and the fence
//     forbid the outcome in which the sleeper sees the lock held and the releaser no bit (store
//     buffering): on AArch64 the load is an LDAR, ordered after the STLXR of the bit; a plain LDR
//     would not be (on x86 both are a plain MOV). ThreadSanitizer knows no fences: the releaser
//     reads the bits with a read-modify-write there. No sleeper is missed, and a woken writer
//     that is not running yet costs later releases nothing (hand_over_wake.pml checks this with
//     no nap). Sleepers also wake every kHandOverNapNs (5 ms) to see a dead owner, or a release
//     that woke nobody (another layout's owner, a dead owner, a failed take).
//   - The places, Places::carried and the record's rest (end, signature) are the owner's alone:
//     the mutex orders them.
//   - Time stamps: the owner reads the clock once, under the mutex, after the size check, and
//     stamps its line and every line it carries with it; a line whose own reading (its stamp, made
//     as its call began) is later than the owner's is not carried: its writer, or a later owner,
//     stamps it. No stamp is earlier than its call, and stamps never go back in the file.
//   - kSpinBudgetNs 20 us (waiting writers spin, then sleep), kGatherNs 3 us; both measured with
//     scripts/bench, see where they are defined. kPlaces 33 (see R3).
//
// (g) The mutex file's head and the ABI
//   The head (mutex, magic, boot id, layout word) never moves; the layout word says the version
//   of everything after it (3) and the ABI that wrote it (pointer size, alignment of a 64-bit word
//   in a structure, size of pthread_mutex_t). A process finding another layout uses the mutex
//   alone. A process of another ABI cannot share the mutex (its pthread_mutex_t is laid out
//   otherwise, and its head sits at another offset): a file whose head sits at another ABI's place
//   (the magic behind a mutex of 24, 32, 40 or 48 bytes, with this boot's id) is neither replaced
//   nor used: CreateOrOpen refuses it (EPROTO, and says why on stderr once per process), and the
//   target's Open fails; its lines look for a mutex again once a second.

namespace {

// How long a sleeping writer sleeps at most before it looks at the mutex again.
constexpr long kHandOverNapNs = 5L * 1000L * 1000L;

Slot* SlotAt(SharedBlock* b, unsigned i) {
  return reinterpret_cast<Slot*>(reinterpret_cast<char*>(b) + kBlockSize + i * kSlotSize);
}

inline std::uint64_t LoadWord(const Slot* s) {
  return __atomic_load_n(&s->head.word, __ATOMIC_ACQUIRE);
}

inline bool ReplaceWord(Slot* s, std::uint64_t expected, std::uint64_t desired) {
  return __atomic_compare_exchange_n(&s->head.word, &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

// Frees a slot whose word is `word` (FREE, its use count moved on). The head's life token and pid
// namespace are cleared first: a slot claimed again is never judged by those of the writer before
// (WriterGone), only once its new claimant has written its own. False when the word moved on.
inline bool FreeSlot(Slot* s, std::uint64_t word) {
  __atomic_store_n(&s->head.life, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&s->head.pidNamespace, 0, __ATOMIC_RELAXED);
  return ReplaceWord(s, word, SlotWord(word + kUseStep, kSlotFree, 0));
}

// The places of unsettled appends, on the page after the slots.
inline Places* PlacesOf(SharedBlock* b) {
  return reinterpret_cast<Places*>(reinterpret_cast<char*>(b) + kBlockSize + kSlots * kSlotSize);
}

// A handle's life token (SlotHead::life): a byte of the mutex file, far beyond its end, that the
// handle's open file description holds a write lock on (an OFD lock: it ends with the last
// descriptor of that description, so with the process, in whatever pid namespace it runs). A
// sweeper of any namespace that finds the byte unlocked knows the writer gone. kNoLife: locks
// refused here (the writers are then judged by process id alone).
constexpr std::uint64_t kNoLife = 1;
constexpr std::uint64_t kLifeFirst = 1ull << 40;
constexpr std::uint64_t kLifeSpan = (1ull << 62) - kLifeFirst;

std::uint64_t TakeLife(int fd) {
#ifdef F_OFD_SETLK
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      random = static_cast<std::uint64_t>(SpinClockNs()) * 0x9e3779b97f4a7c15ull ^
               (static_cast<std::uint64_t>(::getpid()) << 20) ^ static_cast<std::uint64_t>(fd);
    }
    const std::uint64_t at = kLifeFirst + random % kLifeSpan;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(at);
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return at;
    if (errno != EAGAIN && errno != EACCES) break;  // taken by another: another byte
  }
#else
  (void)fd;
#endif
  return kNoLife;
}

// Whether the byte `life` of the mutex file open at `fd` is locked by another open file
// description (a live writer's). An answer not to be had counts as locked.
bool LifeHeld(int fd, std::uint64_t life) {
#ifdef F_OFD_GETLK
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(life);
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
#else
  (void)fd;
  (void)life;
  return true;
#endif
}

// What NamedMutexHandle::Counts tells.
std::uint64_t g_handedOver = 0;
std::uint64_t g_appendedForOthers = 0;

// The pid namespace of this process (device and inode of /proc/self/ns/pid), 0 when it cannot be
// told: a process id means its process only in the namespace it was read in. Read once, and once
// more in a child made by fork (which may have been made into another namespace).
constexpr std::uint64_t kNamespaceUnread = ~std::uint64_t(0);
std::uint64_t g_pidNamespace = kNamespaceUnread;

void ForgetPidNamespace() { __atomic_store_n(&g_pidNamespace, kNamespaceUnread, __ATOMIC_RELAXED); }
// Registered at load, not at the first call (a guard of static initialisation that another thread
// holds at a fork would stop the child's first call for ever).
[[maybe_unused]] const bool g_pidNamespaceForgotten = (RunInForkedChild(&ForgetPidNamespace), true);

std::uint64_t PidNamespace() {
  std::uint64_t id = __atomic_load_n(&g_pidNamespace, __ATOMIC_RELAXED);
  if (id == kNamespaceUnread) {
    struct stat st;
    id = 0;
    if (::stat("/proc/self/ns/pid", &st) == 0) {
      id = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino);
      if (id == 0 || id == kNamespaceUnread) id = 1;
    }
    __atomic_store_n(&g_pidNamespace, id, __ATOMIC_RELAXED);
  }
  return id;
}

// This process's id, read once, and once more in a child made by fork (a system call per line
// handed over otherwise: glibc keeps no copy).
pid_t g_pid = 0;
void ForgetProcessId() { __atomic_store_n(&g_pid, 0, __ATOMIC_RELAXED); }
[[maybe_unused]] const bool g_pidForgotten = (RunInForkedChild(&ForgetProcessId), true);

pid_t ProcessId() {
  pid_t pid = __atomic_load_n(&g_pid, __ATOMIC_RELAXED);
  if (pid == 0) {
    pid = ::getpid();
    __atomic_store_n(&g_pid, pid, __ATOMIC_RELAXED);
  }
  return pid;
}

// Whether the writer of a slot is gone for certain, as seen through the mutex file open at `fd`
// by a handle whose own life token is `ownLife`. By its life token when it has one (and not ours:
// a description shared with a forked child, whose lock no look through it can see); otherwise
// only a process id of our own pid namespace can be looked up (kill(pid, 0) answers ESRCH for a
// live process of another namespace, and may find an unrelated process there). A writer that
// cannot be judged is never taken for gone.
bool WriterGone(const Slot* s, pid_t pid, int fd, std::uint64_t ownLife) {
  const std::uint64_t life = __atomic_load_n(&s->head.life, __ATOMIC_RELAXED);
  if (life >= kLifeFirst && life != ownLife) return !LifeHeld(fd, life);
  const std::uint64_t ns = PidNamespace();
  return pid > 0 && ns != 0 && __atomic_load_n(&s->head.pidNamespace, __ATOMIC_RELAXED) == ns &&
         ::kill(pid, 0) != 0 &&
         errno == ESRCH;
}

// True at most once a second for one `last` (then set to now): looking for writers that are gone
// costs a system call per slot, and is not worth more often.
bool SweepDue(std::int64_t& last) {
  const std::int64_t now = SpinClockNs();
  if (now - last < 1000000000) return false;
  last = now;
  return true;
}

// Records an append of `length` bytes to the record's file, whose size before is `before`,
// carrying the lines of the slots of `batch`, and writes `parts`. The record stays open: the
// caller marks the carried lines done, then closes it (CloseRecord). A dead owner leaves it open
// for the next owner's repair.
__attribute__((always_inline)) inline bool RecordedAppend(AppendRecord& r, File& file,
                                                         const File::Part* parts,
                                                         std::size_t count, std::int64_t before,
                                                         bool measured, std::int64_t length,
                                                         std::uint32_t batch) {
  r.batch = batch;
  r.before = before;
  r.measured = measured ? 1u : 0u;
  r.length = length;
  // The owner's own line (its first kOwnLineCapacity bytes), the evidence of where the append
  // began should the size before it be stale ((S)); its character width from its line end.
  const std::size_t first = parts[0].size;
  const unsigned char* own = static_cast<const unsigned char*>(parts[0].data);
  r.ownLength = static_cast<std::uint32_t>(first);
  r.unit = first >= 2 && (first & 1) == 0 && own[first - 1] == 0 && own[first - 2] == '\n' ? 2u : 1u;
  std::memcpy(r.own, own, first < kOwnLineCapacity ? first : kOwnLineCapacity);
  __atomic_store_n(&r.appending, 1u, __ATOMIC_SEQ_CST);
  const bool ok =
      count == 1 ? file.Append(parts[0].data, parts[0].size) : file.AppendParts(parts, count);
  r.end = ok ? before + length : -1;
  return ok;
}

// The size of the file open at `fd`, measured now (the end an O_APPEND write goes to); -1 when
// not to be had.
inline std::int64_t MeasureEnd(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

inline void CloseRecord(AppendRecord& r) { __atomic_store_n(&r.appending, 0u, __ATOMIC_SEQ_CST); }

void FutexWait(std::uint32_t* word, std::uint32_t expected, long ns) {
#ifdef __linux__
  struct timespec rel = {0, ns};
  ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &rel, nullptr, 0);
#else
  (void)word;
  (void)expected;
  struct timespec rel = {0, ns < 100000 ? ns : 100000};
  ::nanosleep(&rel, nullptr);
#endif
}

long FutexWakeAll(std::uint32_t* word) {
#ifdef __linux__
  return ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
#else
  (void)word;
  return 1;
#endif
}

// Marks the slots of `batch` that still hold the lines the append took (their words as in
// `carried`) as done: their lines are in the file. The ready bits go first (see above). A slot
// whose word moved on was marked done before, by an owner that died before it closed its record,
// and its writer may have freed it and claimed it again for a new line, not yet written: neither
// that line nor its ready bit is touched.
void MarkDone(SharedBlock* b, std::uint32_t batch, const std::uint64_t* carried) {
  std::uint32_t held = 0;
  for (std::uint32_t bits = batch; bits != 0; bits &= bits - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
    if (LoadWord(SlotAt(b, i)) == carried[i]) held |= 1u << i;
  }
  __atomic_fetch_and(&b->handOver.ready, ~held, __ATOMIC_SEQ_CST);
  for (std::uint32_t bits = held; bits != 0; bits &= bits - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
    __atomic_store_n(&SlotAt(b, i)->head.word, (carried[i] & ~kStateMask) | kSlotDone,
                     __ATOMIC_RELEASE);
  }
}
inline void MarkDone(SharedBlock* b, std::uint32_t batch) { MarkDone(b, batch, b->carried); }

// Frees the slots among `candidates` whose writer is gone (WriterGone, through `fd` by a handle of
// life token `ownLife`). The caller owns the mutex, so a ready line is not being appended right
// now, and its slot may be freed too.
void FreeSlotsOfTheGone(SharedBlock* b, int fd, std::uint64_t ownLife, std::uint32_t candidates) {
  for (std::uint32_t bits = candidates; bits != 0; bits &= bits - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
    const std::uint32_t bit = 1u << i;
    Slot* s = SlotAt(b, i);
    const std::uint64_t word = LoadWord(s);
    const std::uint64_t state = SlotState(word);
    // A CLAIMED slot is judged only once its claimant has written its namespace (FreeSlot clears
    // the last writer's): freeing the claim of a live writer of another namespace, read as ours,
    // would let a new claimant's line be overwritten by the first one's copy. A claimant killed
    // before it wrote it leaves its slot taken (capacity, never a line).
    if (state == kSlotFree || !WriterGone(s, SlotOwner(word), fd, ownLife)) continue;
    __atomic_fetch_and(&b->handOver.sleeping, ~bit, __ATOMIC_SEQ_CST);
    if (state == kSlotReady) __atomic_fetch_and(&b->handOver.ready, ~bit, __ATOMIC_SEQ_CST);
    FreeSlot(s, word);
  }
}

// How long an owner waits at most for the lines it expects, chosen with scripts/bench (4 CPUs,
// 4 and 8 writers, 0 to 6 us): with no wait, the writers served by one append come back while
// the next owner is already writing, and appends alternate between many lines and one; 3 us
// gave the largest appends (3 to 4 lines with 4 writers) and the fewest ns per line. The bound
// also caps what a writer that does not come back (descheduled, done) costs the owner.
constexpr std::int64_t kGatherNs = 3000;

// The writers served by the last append are, most likely, building their next lines right now:
// an owner that starts its append a moment later carries them too, and the mutex changes hands
// once for all of them instead of once each. Waits until `expected` lines are ready, or for a
// bounded time; returns the ready bits.
__attribute__((noinline)) std::uint32_t GatherLines(std::uint32_t* readyBits,
                                                    std::uint32_t expected) {
  const std::int64_t until = SpinClockNs() + kGatherNs;
  std::uint32_t ready;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      ready = __atomic_load_n(readyBits, __ATOMIC_ACQUIRE);
      if (static_cast<std::uint32_t>(__builtin_popcount(ready)) >= expected) return ready;
      SpinPause();
    }
    if (SpinClockNs() >= until) return ready;
  }
}

}  // namespace

namespace mutex_posix {

void WakeSleepersNow(SharedBlock* b, std::uint32_t sleeping) {
  // The bits go first, then the epoch moves on: a sleeper whose bit is taken sets it again before
  // it sleeps once more, and until then no release spends a wake-up call on it (a writer woken
  // but not yet running, or gone, would otherwise cost one at every release).
  __atomic_fetch_and(&b->handOver.sleeping, ~sleeping, __ATOMIC_SEQ_CST);
  __atomic_fetch_add(&b->handOver.epoch, 1u, __ATOMIC_SEQ_CST);
  FutexWakeAll(&b->handOver.epoch);
}

}  // namespace mutex_posix

bool NamedMutexHandle::JoinsLines() noexcept { return true; }

MutexWait NamedMutexHandle::WaitOrHandOver(const File& file, const void* line, std::size_t size,
                                           LineStamp stamp) noexcept {
  if (impl_ == nullptr) return MutexWait::kFailed;
  SharedBlock* b = impl_->map.block;
  pthread_mutex_t* mutex = &b->mutex;
  int r = pthread_mutex_trylock(mutex);
  if (r == 0 || r == EOWNERDEAD) {
    const MutexWait taken = Taken(b, r);
    return taken != MutexWait::kFailed ? taken : Wait();
  }
  // Handed over only to an owner that appends to the same file, for certain: the one appended to
  // last. A file whose identity cannot be told over time (no birth) is never handed over.
  const FileIdentity& id = file.identity();
  if (r != EBUSY || !impl_->map.ourLayout || size == 0 || size > kSlotCapacity ||
      id.birth == 0 || id.inode == 0 ||
      (stamp.second != LineStamp::kKeep && stamp.unitBytes != 1 && stamp.unitBytes != 2) ||
      __atomic_load_n(&b->record.inode, __ATOMIC_RELAXED) != id.inode ||
      __atomic_load_n(&b->record.birth, __ATOMIC_RELAXED) != id.birth ||
      __atomic_load_n(&b->record.device, __ATOMIC_RELAXED) != id.device) {
    return Wait();
  }

  // The handle's life token, taken once, before its first claim (and again after a move to
  // another mutex file: Wait).
  if (impl_->life == 0) impl_->life = TakeLife(impl_->map.fd);
  const std::uint64_t life = impl_->life >= kLifeFirst ? impl_->life : 0;
  // Claim a free slot, starting at one of the thread's own so that writers rarely meet.
  const pid_t pid = ProcessId();
  const unsigned start = CurrentThreadId() % kSlots;
  Slot* slot = nullptr;
  unsigned index = 0;
  std::uint64_t claimed = 0;
  for (unsigned k = 0; k < kSlots && slot == nullptr; ++k) {
    const unsigned i = (start + k) % kSlots;
    Slot* s = SlotAt(b, i);
    const std::uint64_t word = LoadWord(s);
    if (SlotState(word) != kSlotFree) continue;
    const std::uint64_t want = SlotWord(word, kSlotClaimed, pid);
    if (ReplaceWord(s, word, want)) {
      slot = s;
      index = i;
      claimed = want;
    }
  }
  if (slot == nullptr) {
    // Every slot taken: perhaps by writers that are gone. Their slots are freed once the mutex is
    // ours (looked at once a second at most): as owner, also a ready line of a writer that is
    // gone, which no other owner can be carrying now (a writer killed between marking its slot
    // ready and setting its ready bit leaves one that no owner ever sees).
    const MutexWait wait = Wait();
    if ((wait == MutexWait::kAcquired || wait == MutexWait::kAbandoned) &&
        SweepDue(impl_->lastSweepNs)) {
      FreeSlotsOfTheGone(impl_->map.block, impl_->map.fd, impl_->life, ~0u);
    }
    return wait;
  }
  // Whose the claim is, first: until then the head's life token and namespace are 0 (FreeSlot)
  // and a sweeper does not judge the slot.
  __atomic_store_n(&slot->head.life, life, __ATOMIC_RELAXED);
  __atomic_store_n(&slot->head.pidNamespace, PidNamespace(), __ATOMIC_RELAXED);
  slot->head.length = static_cast<std::uint32_t>(size);
  slot->head.unitBytes = stamp.unitBytes;
  slot->head.device = id.device;
  slot->head.inode = id.inode;
  slot->head.birth = id.birth;
  slot->head.stampSecond = stamp.second;
  std::memcpy(slot->data, line, size);
  const std::uint64_t ready = SlotWord(claimed, kSlotReady, pid);
  const std::uint64_t done = SlotWord(claimed, kSlotDone, pid);
  const std::uint32_t bit = 1u << index;
  if (!ReplaceWord(slot, claimed, ready)) return Wait();  // freed as if we were gone: not offered
  const std::uint32_t waiting = __atomic_fetch_or(&b->handOver.ready, bit, __ATOMIC_SEQ_CST) | bit;
  // Spin only while the owner and every waiting writer can run at once; otherwise sleep at once.
  const std::int64_t spinUntil =
      SpinningPays(static_cast<unsigned>(__builtin_popcount(waiting)) + 1)
          ? SpinClockNs() + kSpinBudgetNs
          : 0;
  bool asleep = false;
  auto awake = [&] {
    if (asleep) __atomic_fetch_and(&b->handOver.sleeping, ~bit, __ATOMIC_SEQ_CST);
  };
  for (;;) {
    // Asleep: the bit set again each round (a releaser takes the bits it wakes), then the epoch
    // read before looking, so that a release after the look changes it and the sleep ends at once.
    if (asleep) __atomic_fetch_or(&b->handOver.sleeping, bit, __ATOMIC_SEQ_CST);
    const std::uint32_t epoch =
        asleep ? __atomic_load_n(&b->handOver.epoch, __ATOMIC_SEQ_CST) : 0;
    std::uint64_t word = LoadWord(slot);
    if (word == done) {
      awake();
      FreeSlot(slot, done);
      __atomic_fetch_add(&g_handedOver, 1u, __ATOMIC_RELAXED);
      return MutexWait::kHandedOver;
    }
    if (word != ready) {
      // Freed by someone who took us for gone (a process id seen from another namespace): the
      // line was not appended by anyone, since only a ready line is.
      awake();
      return Wait();
    }
    // Asleep, the look at the lock is a seq_cst load, ordered after the bit was set (see (f)).
    if (asleep ? !LooksOwnedAfterMark(mutex) : !LooksOwned(mutex)) {
      r = pthread_mutex_trylock(mutex);
      if (r == 0 || r == EOWNERDEAD) {
        awake();
        const MutexWait taken = Taken(b, r);
        // A damaged file: the slot stays behind in it, and the line goes the long way.
        if (taken == MutexWait::kFailed) return Wait();
        // An owner that died inside a write carrying our line: its repair settles whether the
        // line is in the file (our own handle of it serves where the recorded path does not).
        RepairUnfinishedAppend(&file);
        if (LoadWord(slot) == done) {
          FreeSlot(slot, done);
          Release();
          __atomic_fetch_add(&g_handedOver, 1u, __ATOMIC_RELAXED);
          return MutexWait::kHandedOver;
        }
        // Not appended: the slot is taken back, and the caller appends the line as owner.
        __atomic_fetch_and(&b->handOver.ready, ~bit, __ATOMIC_SEQ_CST);
        FreeSlot(slot, ready);
        return taken;
      }
      if (r != EBUSY) {
        awake();
        return Wait();
      }
    }
    if (!asleep) {
      if (SpinClockNs() < spinUntil) {
        for (int i = 0; i < 32 && LoadWord(slot) == ready && LooksOwned(mutex); ++i) SpinPause();
        continue;
      }
      asleep = true;
      continue;
    }
    // A releaser took the bit after it was set: it may have moved the epoch on before it was read,
    // and a later releaser would not see the bit. Set it again and look once more.
    if ((__atomic_load_n(&b->handOver.sleeping, __ATOMIC_SEQ_CST) & bit) == 0) continue;
    FutexWait(&b->handOver.epoch, epoch, kHandOverNapNs);
  }
}

unsigned NamedMutexHandle::LinesWaiting() const noexcept {
  if (impl_ == nullptr || !impl_->map.ourLayout) return 0;
  return static_cast<unsigned>(
      __builtin_popcount(__atomic_load_n(&impl_->map.block->handOver.ready, __ATOMIC_ACQUIRE)));
}

NamedMutexHandle::HandOverCounts NamedMutexHandle::Counts() noexcept {
  return {__atomic_load_n(&g_handedOver, __ATOMIC_RELAXED),
          __atomic_load_n(&g_appendedForOthers, __ATOMIC_RELAXED)};
}

namespace {

// The owner's stamp in both encodings of a line, made once per append (ASCII bytes, and UTF-16LE
// units), so that each carried line costs a compare and a copy.
struct EncodedStamp {
  static constexpr std::size_t kMax = 32;
  const OwnerStamp* stamp = nullptr;
  std::size_t fixed = 0;   // characters that must agree
  std::size_t length = 0;  // characters of the stamp
  unsigned char narrow[kMax];
  unsigned char wide[2 * kMax];

  explicit EncodedStamp(const OwnerStamp* s) {
    if (s == nullptr || s->length > kMax || s->fixed > s->length) return;
    stamp = s;
    fixed = s->fixed;
    length = s->length;
    for (std::size_t k = 0; k < length; ++k) {
      narrow[k] = static_cast<unsigned char>(s->text[k]);
      wide[2 * k] = narrow[k];
      wide[2 * k + 1] = 0;
    }
  }
};

// Stamps the line of slot `s` with the owner's reading (see LineStamp): true when it may be
// carried. A line that keeps its own time is carried as it is. Otherwise the owner's reading must
// fall in the second the line was stamped for, the line's stamp must begin as the owner's does
// (the same local time: not a writer of another time zone), and the owner's reading must not be
// earlier than the line's own, made as its call began (the last characters, the milliseconds,
// compare as the times do); then the owner's last characters replace the line's.
bool StampCarried(Slot* s, const EncodedStamp& e) {
  const SlotHead& h = s->head;
  if (h.stampSecond == LineStamp::kKeep) return true;
  if (e.stamp == nullptr || h.stampSecond != e.stamp->second) return false;
  const std::size_t unit = h.unitBytes;
  if ((unit != 1 && unit != 2) || h.length < e.length * unit) return false;
  const unsigned char* text = unit == 1 ? e.narrow : e.wide;
  unsigned char* p = reinterpret_cast<unsigned char*>(s->data);
  if (std::memcmp(p, text, e.fixed * unit) != 0) return false;
  for (std::size_t k = e.fixed; k < e.length; ++k) {
    const unsigned own = p[k * unit] | (unit == 2 ? p[k * unit + 1] << 8 : 0u);
    if (own != e.narrow[k]) {
      if (own > e.narrow[k]) return false;  // the line was made after the owner's reading
      break;
    }
  }
  std::memcpy(p + e.fixed * unit, text + e.fixed * unit, (e.length - e.fixed) * unit);
  return true;
}

// The slots of `batch` that still hold the words of `carried`.
std::uint32_t StillCarried(SharedBlock* b, std::uint32_t batch, const std::uint64_t* carried) {
  std::uint32_t held = batch;
  for (std::uint32_t bits = batch; bits != 0; bits &= bits - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
    if (LoadWord(SlotAt(b, i)) != carried[i]) held &= ~(1u << i);
  }
  return held;
}

// The slots whose lines belong to an unsettled append (a place's batch, their words unchanged):
// not to be carried until it is settled.
std::uint32_t SlotsOfPlaces(SharedBlock* b) {
  if (__atomic_load_n(&b->record.placesActive, __ATOMIC_RELAXED) == 0) return 0;
  Places* ps = PlacesOf(b);
  std::uint32_t held = 0;
  for (const Place& p : ps->place) {
    if (p.active != 0) held |= StillCarried(b, p.batch, ps->carried);
  }
  return held;
}

// The append of an owner when lines of others wait, or are expected: its own line and the
// waiting lines of the same file in one write (see AppendOwned). Out of line: an owner alone
// does not pay for its frame.
// `fd`: the file's descriptor; `lastSweepNs`, `mapFd` and `life`: the handle's (SweepDue,
// WriterGone).
__attribute__((noinline)) bool AppendJoined(SharedBlock* b, std::int64_t& lastSweepNs, int mapFd,
                                            std::uint64_t life, File& file, int fd,
                                            const void* data, std::size_t size,
                                            std::int64_t before, bool measured,
                                            const OwnerStamp* stamp) {
  AppendRecord& r = b->record;
  const FileIdentity& id = file.identity();
  // The lines others left for this file go out behind ours.
  File::Part parts[kSlots + 1];
  parts[0] = File::Part{data, size};
  std::size_t count = 1;
  std::uint32_t batch = 0;
  std::int64_t length = static_cast<std::int64_t>(size);
  std::uint32_t ready = __atomic_load_n(&b->handOver.ready, __ATOMIC_ACQUIRE);
  const std::uint32_t expected = b->handOver.lastServed;
  const bool carries = id.birth != 0 && id.inode != 0;
  // Gathering waits for writers that are building their next lines: worth it only while they
  // and the owner can all be running.
  if (expected != 0 && static_cast<std::uint32_t>(__builtin_popcount(ready)) < expected &&
      carries && SpinningPays(expected + 1)) {
    ready = GatherLines(&b->handOver.ready, expected);
  }
  // Lines of an append nobody could settle yet wait for an owner that can (RepairUnfinishedAppend).
  ready &= ~SlotsOfPlaces(b);
  if (ready != 0 && carries) {
    const EncodedStamp encoded(stamp);
    std::uint32_t stale = 0;
    for (std::uint32_t bits = ready; bits != 0; bits &= bits - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
      Slot* s = SlotAt(b, i);
      const std::uint64_t word = LoadWord(s);
      if (SlotState(word) != kSlotReady) continue;
      if (s->head.device == id.device && s->head.inode == id.inode &&
          s->head.birth == id.birth && s->head.length <= kSlotCapacity &&
          StampCarried(s, encoded)) {
        parts[count++] = File::Part{s->data, s->head.length};
        length += static_cast<std::int64_t>(s->head.length);
        batch |= 1u << i;
        b->carried[i] = word;
      } else {
        // Another file's line, or one the owner cannot stamp: its writer appends it itself, unless
        // gone.
        stale |= 1u << i;
      }
    }
    // Their writers are most likely alive and waiting: looked at once a second at most.
    if (stale != 0 && SweepDue(lastSweepNs)) FreeSlotsOfTheGone(b, mapFd, life, stale);
  }

  if (b->handOver.lastServed != count - 1) {
    b->handOver.lastServed = static_cast<std::uint32_t>(count - 1);
  }
  bool ok = RecordedAppend(r, file, parts, count, before, measured, length, batch);
  if (!ok && count > 1) {
    // The write together failed (a full disk) and was taken back: each line on its own then, as
    // each writer would have written it, so that those that fit are kept.
    CloseRecord(r);
    std::uint32_t bits = batch;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t bit = k == 0 ? 0u : bits & (0u - bits);
      bits &= ~bit;
      const std::int64_t at = MeasureEnd(fd);
      // A size not to be had: written without a record, as by a writer without the mutex file.
      const bool written =
          at >= 0 ? RecordedAppend(r, file, &parts[k], 1, at, true,
                                   static_cast<std::int64_t>(parts[k].size), bit)
                  : file.Append(parts[k].data, parts[k].size);
      if (k == 0) ok = written;
      // A line that did not fit is dropped, as it would have been by its own writer.
      if (bit != 0) {
        MarkDone(b, bit);
        __atomic_fetch_add(&g_appendedForOthers, 1u, __ATOMIC_RELAXED);
      }
      CloseRecord(r);
    }
    return ok;
  }
  if (batch != 0) {
    MarkDone(b, batch);
    __atomic_fetch_add(&g_appendedForOthers, count - 1, __ATOMIC_RELAXED);
  }
  CloseRecord(r);
  return ok;
}

// Makes the record name the file of an append that is not the one it names: device, inode and
// absolute path.
__attribute__((noinline)) void RecordNewFile(AppendRecord& r, const File& file,
                                             const std::u16string& path) {
  const FileIdentity& id = file.identity();
  // The size known of the previous file is not this one's.
  r.end = -1;
  r.pathLength = 0;
  __atomic_store_n(&r.device, id.device, __ATOMIC_RELAXED);
  __atomic_store_n(&r.inode, id.inode, __ATOMIC_RELAXED);
  __atomic_store_n(&r.birth, id.birth, __ATOMIC_RELAXED);
  try {
    // Absolute, so that an owner working in another folder finds this same file.
    std::u16string absolute = path;
    MakeAbsolute(absolute);
    const std::string narrow = Utf16ToUtf8(absolute);
    if (narrow.size() < kRecordPathCapacity) {
      std::memcpy(r.path, narrow.data(), narrow.size());
      r.path[narrow.size()] = '\0';
      r.pathLength = static_cast<std::uint32_t>(narrow.size());
    }
  } catch (...) {
    // Without the path only a writer of this very file can repair it.
  }
}

// The file of an unfinished append: at its recorded path, checked by identity (its birth too,
// where recorded: the path may name a later file that was given the same inode number), else the
// caller's own descriptor `own` when that is the same file for certain. -1 when neither; `st`
// holds the file's state otherwise.
int FindAppendedFile(const AppendRecord& r, int own, const FileIdentity& ownId, KernelHandle& opened,
                     struct stat& st) {
  if (r.pathLength > 0 && r.pathLength < kRecordPathCapacity) {
    char path[kRecordPathCapacity];
    std::memcpy(path, r.path, r.pathLength);
    path[r.pathLength] = '\0';
    opened.reset(::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (opened.valid() && ::fstat(opened.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid() && static_cast<std::uint64_t>(st.st_dev) == r.device &&
        static_cast<std::uint64_t>(st.st_ino) == r.inode &&
        (r.birth == 0 || IdentityOf(opened.get(), st).birth == r.birth)) {
      return opened.get();
    }
  }
  FileIdentity recorded;
  recorded.device = r.device;
  recorded.inode = r.inode;
  recorded.birth = r.birth;
  if (own >= 0 && ownId.SameFileAs(recorded) && ::fstat(own, &st) == 0 && S_ISREG(st.st_mode)) {
    return own;
  }
  return -1;
}

enum class Settled { kWhole, kUntouched, kCut, kGivenUp, kCutFailed };

// What an unsettled append was: where it was to begin (the size known before it), its length,
// the owner's own line (its length, the width of its characters, its first bytes), and the lines
// of others it carried: `wrote` in the order written (ascending slots), `batch` those of them
// still waiting (their slots still hold the words of `carried`).
struct Unsettled {
  std::int64_t before;
  bool measured;  // `before` measured for the append, not taken from the record of the last
  std::int64_t length;
  std::uint32_t ownLength;
  std::uint32_t unit;
  const unsigned char* own;
  std::uint32_t wrote;
  std::uint32_t batch;
  const std::uint64_t* carried;
};

// The bytes of an unsettled append as far as they are known, from its start: the owner's line
// (whole when no longer than kOwnLineCapacity, else its first bytes), then each carried line in
// the order written while its slot still holds it (a slot moved on holds another line: what
// follows is not known).
struct AppendBytes {
  struct Part {
    const unsigned char* data;
    std::int64_t size;
    std::uint32_t slot;  // 32: the owner's line
  };
  Part parts[kSlots + 1];
  unsigned count = 0;
  std::int64_t known = 0;

  AppendBytes(SharedBlock* b, const Unsettled& u) {
    const std::int64_t own = std::min<std::int64_t>(u.ownLength, kOwnLineCapacity);
    parts[count++] = Part{u.own, own, kSlots};
    known = own;
    if (own < u.ownLength) return;
    for (std::uint32_t bits = u.wrote; bits != 0; bits &= bits - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
      const Slot* s = SlotAt(b, i);
      if (LoadWord(s) != u.carried[i] || s->head.length > kSlotCapacity) return;
      parts[count++] = Part{reinterpret_cast<const unsigned char*>(s->data), s->head.length, i};
      known += s->head.length;
    }
  }

  // Whether the file readable at `fd` holds the append's first `n` bytes at `at`, as far as they
  // are known (at least the owner's line, or its first kOwnLineCapacity bytes).
  bool At(int fd, std::int64_t at, std::int64_t n) const {
    n = std::min(n, known);
    unsigned char chunk[4096];
    std::int64_t offset = 0;  // into the append
    for (unsigned k = 0; k < count && offset < n; ++k) {
      for (std::int64_t in = 0; in < parts[k].size && offset < n;) {
        const std::int64_t want =
            std::min<std::int64_t>({static_cast<std::int64_t>(sizeof chunk), parts[k].size - in,
                                    n - offset});
        if (::pread(fd, chunk, static_cast<std::size_t>(want), static_cast<off_t>(at + offset)) !=
            want) {
          return false;
        }
        if (std::memcmp(chunk, parts[k].data + in, static_cast<std::size_t>(want)) != 0) {
          return false;
        }
        in += want;
        offset += want;
      }
    }
    return true;
  }

  // The carried lines whole in the first `n` bytes of the append.
  std::uint32_t WholeIn(std::int64_t n) const {
    std::uint32_t whole = 0;
    std::int64_t end = parts[0].size;
    for (unsigned k = 1; k < count; ++k) {
      end += parts[k].size;
      if (end > n) break;
      whole |= 1u << parts[k].slot;
    }
    return whole;
  }
};

// Whether a line begins at `at` in the file readable at `fd`, whose lines end with '\n' in
// characters of `unit` bytes: at its start, right behind its byte order mark, or behind a line
// end.
bool LineStartsAt(int fd, std::int64_t at, std::uint32_t unit) {
  if (at == 0) return true;
  unsigned char head[3];
  if (at <= 3 && ::pread(fd, head, static_cast<std::size_t>(at), 0) == at &&
      ((at == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) ||
       (at == 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))))) {
    return true;
  }
  if (at < static_cast<std::int64_t>(unit)) return false;
  unsigned char end[2];
  if (::pread(fd, end, unit, static_cast<off_t>(at - unit)) != static_cast<ssize_t>(unit)) {
    return false;
  }
  return end[0] == '\n' && (unit == 1 || end[1] == 0);
}

// Where the append `u` began in the file readable at `fd` (`size` bytes), or -1: nothing to cut,
// and its carried lines not taken for written. A size measured for the append is exact. One taken
// from the record of the append before is stale when someone changed the file meanwhile without
// the record (a writer of another layout, which uses the mutex alone; copytruncate; an append
// without the mutex), and a line's first bytes do not tell lines apart (the same stamp, fields
// and thread; the same text in one millisecond). So the file must show the append itself: its
// bytes, the owner's own line first (its time stamp to the millisecond and its thread), from a
// line start up to the end of the file. A file that ends at a line end: whole only when it ends
// where the whole append, found where the record puts it, would; else -1 (a line of a carried
// writer is then written once more rather than lost). A file that ends inside a line: the append
// where the record puts it, else the last line start in its reach whose bytes up to the end are
// the append's first; else -1 (the torn piece stays rather than a written line being cut).
std::int64_t LocateAppend(int fd, std::int64_t size, const Unsettled& u, const AppendBytes& bytes) {
  if (u.measured) return u.before;
  if (fd < 0) return -1;
  if (LineStartsAt(fd, size, u.unit)) {
    if (size == u.before) return u.before;
    return size == u.before + u.length && LineStartsAt(fd, u.before, u.unit) &&
                   bytes.At(fd, u.before, u.length)
               ? u.before
               : -1;
  }
  if (size > u.before && size < u.before + u.length && LineStartsAt(fd, u.before, u.unit) &&
      bytes.At(fd, u.before, size - u.before)) {
    return u.before;
  }
  // Line starts within reach, the last first.
  const std::int64_t lowest = size > u.length ? size - u.length + 1 : 0;
  const std::int64_t scanFrom = std::max<std::int64_t>(0, lowest - u.unit);
  unsigned char chunk[16384];
  for (std::int64_t to = size; to > scanFrom;) {
    const std::int64_t at =
        std::max<std::int64_t>(scanFrom, to - static_cast<std::int64_t>(sizeof chunk));
    const std::int64_t want = to - at;
    if (::pread(fd, chunk, static_cast<std::size_t>(want), static_cast<off_t>(at)) != want) break;
    for (std::int64_t k = want - 1; k >= 0; --k) {
      if (chunk[k] != '\n') continue;
      const std::int64_t begins = at + k + static_cast<std::int64_t>(u.unit);
      if (begins >= lowest && begins < size && LineStartsAt(fd, begins, u.unit) &&
          bytes.At(fd, begins, size - begins)) {
        return begins;
      }
    }
    to = at;
  }
  for (std::int64_t begins : {std::int64_t{0}, std::int64_t{2}, std::int64_t{3}}) {
    if (begins >= lowest && begins < size && LineStartsAt(fd, begins, u.unit) &&
        bytes.At(fd, begins, size - begins)) {
      return begins;
    }
  }
  return -1;
}

// Ends the file open at `fd` (readable at `readFd`, `size` bytes) with a line end when it ends
// inside a line (a torn piece nobody can cut any more), so that the next line is not glued to it.
// True when the file ends at a line end afterwards.
bool SealTornEnd(int fd, int readFd, std::int64_t size, std::uint32_t unit) {
  if (readFd < 0) return false;
  if (size <= 0 || LineStartsAt(readFd, size, unit)) return true;
  static const unsigned char kEnd[] = {0, '\n', 0};
  const unsigned char* end = unit == 1 ? kEnd + 1 : (size & 1) != 0 ? kEnd : kEnd + 1;
  const std::size_t n = unit == 1 ? 1 : (size & 1) != 0 ? 3 : 2;
  // At the end: `fd` may be a descriptor opened without O_APPEND (FindAppendedFile).
  ssize_t w;
  while ((w = ::pwrite(fd, end, n, static_cast<off_t>(size))) < 0 && errno == EINTR) {
  }
  return w == static_cast<ssize_t>(n);
}

// Settles the unfinished append `u` to the file open at `fd` (its size in `st`; `readFd` reads
// it, -1 when nothing can): only a file that ends inside it is cut, and only back to where it
// began (LocateAppend); a complete append, or one that never began, is left as it is. The lines of
// others it carried: cut back or never begun, they are still waiting and go out again; whole,
// they are marked done (only in slots that still hold them). A cut that fails (an append-only
// file) gives the append up at once: its torn end gets a line end (nothing is glued to it), the
// carried lines whole in the file before it are marked done (never sent out again) and the
// others go out again. Only when even the line end cannot be written is nothing marked: the
// append is neither whole nor taken back (the caller keeps it unsettled, to be cut or given up
// later).
Settled SettleAppend(SharedBlock* b, int fd, int readFd, const struct stat& st,
                     const Unsettled& u) {
  const std::int64_t size = static_cast<std::int64_t>(st.st_size);
  const AppendBytes bytes(b, u);
  const std::int64_t start = LocateAppend(readFd, size, u, bytes);
  if (start < 0 || size == start) return Settled::kUntouched;
  if (size > start && size < start + u.length) {
    int c;
    while ((c = ::ftruncate(fd, static_cast<off_t>(start))) != 0 && errno == EINTR) {
    }
    if (c == 0) return Settled::kCut;
    if (!SealTornEnd(fd, readFd, size, u.unit)) return Settled::kCutFailed;
    const std::uint32_t whole = bytes.WholeIn(size - start) & u.batch;
    if (whole != 0) MarkDone(b, whole, u.carried);
    return Settled::kGivenUp;
  }
  if (u.batch != 0) MarkDone(b, u.batch, u.carried);
  return Settled::kWhole;
}

// Gives up the unsettled append `u` of the file open at `fd` whose cut keeps failing: the carried
// lines that are whole in the file are marked done (never sent out again), its torn end gets a
// line end (no line is glued to it), and the rest of its lines go out again, whole.
void GiveUp(SharedBlock* b, int fd, int readFd, const Unsettled& u) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  const std::int64_t size = static_cast<std::int64_t>(st.st_size);
  const AppendBytes bytes(b, u);
  const std::int64_t start = LocateAppend(readFd, size, u, bytes);
  if (SealTornEnd(fd, readFd, size, u.unit) && start >= 0 && size > start) {
    const std::uint32_t whole = bytes.WholeIn(size - start) & u.batch;
    if (whole != 0) MarkDone(b, whole, u.carried);
  }
}

// A descriptor reading the file open at `fd` (the caller's own may be write-only), or -1.
int ReadableCopy(int fd, KernelHandle& opened) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  opened.reset(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return opened.valid() ? opened.get() : -1;
}

inline bool PlaceIs(const Place& p, const FileIdentity& id) {
  FileIdentity placed;
  placed.device = p.device;
  placed.inode = p.inode;
  placed.birth = p.birth;
  return id.SameFileAs(placed);
}

inline std::uint64_t InodeBit(std::uint64_t inode) { return 1ull << (inode & 63); }

// The record's summary of the places (AppendRecord::placesActive, placeInodes), after a change.
void SumUpPlaces(SharedBlock* b) {
  std::uint32_t active = 0;
  std::uint64_t inodes = 0;
  for (const Place& p : PlacesOf(b)->place) {
    if (p.active == 0) continue;
    ++active;
    inodes |= InodeBit(p.inode);
  }
  b->record.placeInodes = inodes;
  __atomic_store_n(&b->record.placesActive, active, __ATOMIC_SEQ_CST);
}

// Puts the record's unsettled append, whose lines still waiting are `batch`, in a place (R3): a
// free one, else the oldest whose batch is empty (given up: its torn piece stays where it is, and
// its file is marked in givenUpInodes, so that the next owner appending to it gives that piece a
// line end first). The caller has pruned every batch (StillCarried), so that batches keep
// disjoint slots. A place is written whole before it is marked active; one that a dead repairer
// parked already is not parked twice.
void Park(SharedBlock* b, std::uint32_t cutFailed, std::uint32_t batch) {
  const AppendRecord& r = b->record;
  Places* ps = PlacesOf(b);
  Place* free = nullptr;
  Place* oldest = nullptr;
  for (Place& p : ps->place) {
    if (p.active == 0) {
      if (free == nullptr) free = &p;
      continue;
    }
    if (p.device == r.device && p.inode == r.inode && p.birth == r.birth &&
        p.before == r.before && p.length == r.length) {
      return;  // parked already
    }
    if (p.batch == 0 && (oldest == nullptr || p.order < oldest->order)) oldest = &p;
  }
  Place* p = free != nullptr ? free : oldest;
  if (p == nullptr) {
    // Not reachable (more places than slots); should it be, the oldest place is given up.
    for (Place& q : ps->place) {
      if (p == nullptr || q.order < p->order) p = &q;
    }
  }
  if (p->active != 0) b->record.givenUpInodes |= InodeBit(p->inode);
  __atomic_store_n(&p->active, 0u, __ATOMIC_RELEASE);
  p->cutFailed = cutFailed;
  p->batch = batch;
  p->wrote = r.batch;
  p->order = ps->next++;
  p->device = r.device;
  p->inode = r.inode;
  p->birth = r.birth;
  p->before = r.before;
  p->length = r.length;
  p->measured = r.measured;
  p->ownLength = r.ownLength;
  p->unit = r.unit;
  std::memcpy(p->own, r.own, std::min<std::size_t>(r.ownLength, kOwnLineCapacity));
  for (std::uint32_t bits = batch; bits != 0; bits &= bits - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
    ps->carried[i] = b->carried[i];
  }
  __atomic_store_n(&p->active, 1u, __ATOMIC_RELEASE);
}

// The repair (see the table, (d)). `own`: a descriptor of the caller's file, or -1. True when it
// cut.
__attribute__((noinline)) bool Repair(SharedBlock* b, int own, const FileIdentity& ownId) {
  AppendRecord& r = b->record;
  Places* ps = PlacesOf(b);
  const bool appending = __atomic_load_n(&r.appending, __ATOMIC_SEQ_CST) != 0;
  const bool placed = __atomic_load_n(&r.placesActive, __ATOMIC_SEQ_CST) != 0;
  if (!appending && !placed) return false;
  bool cut = false;
  if (appending) {
    // Whatever is settled here may change the file: its size is measured at the next append.
    r.end = -1;
    // R1: a slot of an unsettled batch whose word moved on (its writer took it back, or was found
    // gone) holds another line now: it leaves the batch before another append is placed, so that
    // batches keep disjoint slots (the marks check the words themselves).
    if (placed) {
      for (Place& p : ps->place) {
        if (p.active != 0) p.batch = StillCarried(b, p.batch, ps->carried);
      }
    }
    // R2 (the batch as written is kept: the order of the append's bytes)
    const std::uint32_t batch = StillCarried(b, r.batch, b->carried);
    KernelHandle opened;
    struct stat st;
    const int fd = FindAppendedFile(r, own, ownId, opened, st);
    KernelHandle reading;
    const int readFd = fd < 0 ? -1 : fd == own ? ReadableCopy(own, reading) : fd;
    const Unsettled u{r.before, r.measured != 0, r.length, r.ownLength, r.unit,
                      r.own,    r.batch,         batch,    b->carried};
    const Settled settled = fd >= 0 ? SettleAppend(b, fd, readFd, st, u) : Settled::kCutFailed;
    cut = settled == Settled::kCut || settled == Settled::kGivenUp;
    // R3: nothing here tells whether the append is whole (the file is neither at its path nor
    // open in this process), or it could not be taken back: its lines are neither marked done
    // nor dropped, and it waits in a place for an owner that has that file open.
    if (fd < 0 || settled == Settled::kCutFailed) {
      Park(b, fd >= 0 ? 1u : 0u, batch);
      SumUpPlaces(b);
    }
    r.batch = 0;
    CloseRecord(r);
  }
  // R4: the places of the caller's own file, settled through its descriptor.
  if (own >= 0 && __atomic_load_n(&r.placesActive, __ATOMIC_SEQ_CST) != 0) {
    struct stat st;
    bool changed = false;
    KernelHandle reading;
    int readFd = -1;
    for (Place& p : ps->place) {
      if (p.active == 0 || !PlaceIs(p, ownId)) continue;
      if (::fstat(own, &st) != 0) break;
      if (!reading.valid()) readFd = ReadableCopy(own, reading);
      const Unsettled u{p.before, p.measured != 0, p.length, p.ownLength, p.unit,
                        p.own,    p.wrote,         p.batch,  ps->carried};
      const Settled settled = SettleAppend(b, own, readFd, st, u);
      cut = cut || settled == Settled::kCut || settled == Settled::kGivenUp;
      if (settled == Settled::kCutFailed) {
        p.cutFailed = 1;
        continue;
      }
      __atomic_store_n(&p.active, 0u, __ATOMIC_RELEASE);
      changed = true;
    }
    if (changed) {
      SumUpPlaces(b);
      r.end = -1;
    }
  }
  return cut;
}

// (c)1: unsettled work of the file about to be appended to is settled through it first, and a
// place of that file that still cannot be cut is given up (GiveUp): its lines whole in the file
// are done, its torn piece stays and gets a line end, its other lines go out again, whole.
__attribute__((noinline)) void SettleBeforeAppend(SharedBlock* b, int fd, const FileIdentity& id) {
  Repair(b, fd, id);
  bool changed = false;
  Places* ps = PlacesOf(b);
  KernelHandle reading;
  for (Place& p : ps->place) {
    if (p.active != 0 && PlaceIs(p, id)) {
      const int readFd = reading.valid() ? reading.get() : ReadableCopy(fd, reading);
      p.batch = StillCarried(b, p.batch, ps->carried);
      const Unsettled u{p.before, p.measured != 0, p.length, p.ownLength, p.unit,
                        p.own,    p.wrote,         p.batch,  ps->carried};
      GiveUp(b, fd, readFd, u);
      __atomic_store_n(&p.active, 0u, __ATOMIC_RELEASE);
      changed = true;
    }
  }
  if (changed) {
    SumUpPlaces(b);
    b->record.end = -1;
  }
}

// The size before an append that the record does not know: the record made to name the file
// when it names another (RecordNewFile), then the size measured. -1 when not to be had.
// A file that a place was given up in (givenUpInodes) may end in a torn piece that nobody will
// cut: it gets a line end first (SealTornEnd), in the width of the line about to be appended.
__attribute__((noinline)) std::int64_t MeasureBefore(AppendRecord& r, const File& file, int fd,
                                                     const std::u16string& path, const void* data,
                                                     std::size_t size) {
  const FileIdentity& id = file.identity();
  if (r.device != id.device || r.inode != id.inode || r.birth != id.birth) {
    RecordNewFile(r, file, path);
  }
  std::int64_t end = MeasureEnd(fd);
  if (end > 0 && (r.givenUpInodes & InodeBit(id.inode)) != 0) {
    const unsigned char* line = static_cast<const unsigned char*>(data);
    const std::uint32_t unit =
        size >= 2 && (size & 1) == 0 && line[size - 1] == 0 && line[size - 2] == '\n' ? 2u : 1u;
    KernelHandle reading;
    if (SealTornEnd(fd, ReadableCopy(fd, reading), end, unit)) end = MeasureEnd(fd);
  }
  return end;
}

}  // namespace

bool NamedMutexHandle::AppendOwned(File& file, const std::u16string& path, const void* data,
                                   std::size_t size, const OwnerStamp* stamp) noexcept {
  // Without a record of our layout the line is written as a writer without the mutex file would.
  if (impl_ == nullptr || !impl_->map.ourLayout) return file.Append(data, size);
  SharedBlock* b = impl_->map.block;
  AppendRecord& r = b->record;
  const FileIdentity& id = file.identity();
  // Nothing unsettled, nearly always: two words looked at.
  if (__atomic_load_n(&r.appending, __ATOMIC_RELAXED) != 0 ||
      (__atomic_load_n(&r.placesActive, __ATOMIC_RELAXED) != 0 &&
       (r.placeInodes & InodeBit(id.inode)) != 0)) {
    SettleBeforeAppend(b, file.handle_.get(), id);
  }
  // The size after the last append under the mutex, when it went to this file: no system call
  // (the repair checks it against the file: (S)). Else measured.
  const int fd = file.handle_.get();
  std::int64_t before = r.end;
  const bool measured =
      before < 0 || r.device != id.device || r.inode != id.inode || r.birth != id.birth;
  if (measured) {
    before = MeasureBefore(r, file, fd, path, data, size);
    if (before < 0) return file.Append(data, size);
  }
  if (__atomic_load_n(&b->handOver.ready, __ATOMIC_ACQUIRE) != 0 || b->handOver.lastServed != 0) {
    return AppendJoined(b, impl_->lastSweepNs, impl_->map.fd, impl_->life, file, fd, data, size,
                        before, measured, stamp);
  }
  // Nobody's line waits, and none is expected: the line alone.
  const File::Part line{data, size};
  const bool ok =
      RecordedAppend(r, file, &line, 1, before, measured, static_cast<std::int64_t>(size), 0);
  CloseRecord(r);
  return ok;
}

bool NamedMutexHandle::RepairUnfinishedAppend(const File* own) noexcept {
  if (impl_ == nullptr || !impl_->map.ourLayout) return false;
  SharedBlock* b = impl_->map.block;
  const bool usable = own != nullptr && own->handle_.valid();
  // Nothing to settle, nearly always: two words looked at. A place is settled only through a
  // descriptor of its file (the inode's bit tells when that may be).
  if (__atomic_load_n(&b->record.appending, __ATOMIC_SEQ_CST) == 0 &&
      (__atomic_load_n(&b->record.placesActive, __ATOMIC_SEQ_CST) == 0 || !usable ||
       (b->record.placeInodes & InodeBit(own->identity().inode)) == 0)) {
    return false;
  }
  return Repair(b, usable ? own->handle_.get() : -1, usable ? own->identity() : FileIdentity());
}

bool NamedMutexHandle::AppendUnfinished() const noexcept {
  return impl_ != nullptr && impl_->map.ourLayout &&
         (__atomic_load_n(&impl_->map.block->record.appending, __ATOMIC_SEQ_CST) != 0 ||
          __atomic_load_n(&impl_->map.block->record.placesActive, __ATOMIC_SEQ_CST) != 0);
}

void NamedMutexHandle::ForgetAppendedSize() noexcept {
  if (impl_ != nullptr && impl_->map.ourLayout) impl_->map.block->record.end = -1;
}

}  // namespace platform
