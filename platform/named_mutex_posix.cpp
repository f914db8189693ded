// POSIX: named mutexes as robust process-shared pthread mutexes in files of a private folder.
//
// Why this design: the lock of every log line must cost nothing when nobody else holds it (a
// robust mutex in shared memory takes no system call uncontended), a holder that dies must never
// block the others (the kernel walks the dead thread's robust list and the next locker gets
// EOWNERDEAD: "abandoned"), and nothing may outlive a reboot (tmpfs, and a boot id in the block
// for the folders that are not tmpfs).
//
// A mutex file is made whole under a temporary name (space reserved, mutex set up, magic and boot
// written) and then linked to its name, which fails when another process linked first: a file
// at the name is therefore always set up, and no lock is needed to set one up. Damage done to a
// file later (cut short, zeroed, overwritten) is found when the file is mapped, when a lock is
// refused, or by a waiter that wakes once a second; the damaged file is then replaced by a new
// one, and every waiter moves to the file at the name.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "file_posix.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/handle.h"
#include "platform/named_mutex.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace platform {

// Spinning before parking: a free function Wait() calls first. A waiter that sleeps on the
// mutex costs a futex wait, the holder's futex wake and a wake-up of some microseconds; when a
// line's hold is shorter than that, a waiter that watches the lock for a bounded time and takes
// it when it comes free saves them.
namespace {

// How long Wait() spins before it parks, chosen with scripts/bench (4 CPUs, 4 and 8 writers,
// budgets of 0 to 20 us run in pairs). On a quiet machine, where a waiter sleeps for about every
// other line, 20 us cut the time per line by 35% (4 writers) and 25% (8 writers) against no spin,
// and the writers' processor time fell too (a sleep and a wake-up cost more than the spin);
// 5 us gave 28% and 13%, 1 us 9% and none. On a machine loaded by other work, where the writers
// take turns only every 100 to 1000 lines, no budget changed the time per line beyond the noise
// and the processor time rose by up to 45%. The budget also bounds what a holder put off its CPU
// costs each waiter.
constexpr std::int64_t kSpinBudgetNs = 20000;

std::int64_t SpinClockNs() {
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

// The spinning of SpinTryLock, after a first try found the mutex owned; kept out of line so that
// the uncontended wait stays small.
__attribute__((noinline)) int SpinOnOwned(pthread_mutex_t* mutex, std::int64_t budgetNs) {
  const std::int64_t until = SpinClockNs() + budgetNs;
  for (;;) {
    for (int i = 0; i < 32 && LooksOwned(mutex); ++i) SpinPause();
    if (!LooksOwned(mutex)) {
      const int r = pthread_mutex_trylock(mutex);
      if (r != EBUSY) return r;
    }
    if (SpinClockNs() >= until) return EBUSY;
  }
}

// Tries to take the mutex for at most `budgetNs`: a try-lock, then, while the lock word shows
// an owner, pause and look again, with a try-lock whenever it shows none. Returns what
// pthread_mutex_trylock last returned: 0 or EOWNERDEAD (owned now: a dead owner shows as no
// owner), EBUSY (the budget ran out: park with a blocking lock), or another error. The owning
// thread takes its recursive mutex again at the first try.
inline int SpinTryLock(pthread_mutex_t* mutex, std::int64_t budgetNs) {
  const int r = pthread_mutex_trylock(mutex);
  if (r != EBUSY || budgetNs <= 0) return r;
  return SpinOnOwned(mutex, budgetNs);
}

}  // namespace

namespace {

// Marks a set-up mutex file. With the mutex, the boot id and the layout word it makes the head of
// the file, which keeps its place in every layout, for good: writers of any version open the same
// file ("m3.<name>") and lock the same mutex, so they exclude each other whatever else they know.
constexpr std::uint64_t kMagic = 0x34584d4152564931ull;
// The version of everything after the head (record, hand-over, slots). A process uses those parts
// only in a file of its own layout; in another it uses the mutex alone (no record, no hand-over).
// A later layout changes this number, never the head, and may make the file longer, not shorter.
constexpr std::uint32_t kLayout = 1;
constexpr std::size_t kBlockSize = 4096;                 // the first page: mutex and record
constexpr std::size_t kRecordPathCapacity = 2048;
constexpr std::size_t kBootIdCapacity = 40;

// Lines handed over: one slot per waiting writer, a page each, after the first page.
constexpr unsigned kSlots = 32;
constexpr std::size_t kSlotSize = 4096;
constexpr std::size_t kFileSize = kBlockSize + kSlots * kSlotSize;

// The append in progress under the mutex, and what is known of the file appended to last. Read
// and written only by the mutex's owner (device and inode are also read by writers that decide
// whether to hand a line over); left behind as it stands by an owner that dies.
struct AppendRecord {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t birth;  // with device and inode, names the file for certain (FileIdentity)
  std::int64_t end;     // that file's size after the last whole append under the mutex; -1 unknown
  std::int64_t before;  // while appending: the file's size before the append
  std::int64_t length;  // while appending: the bytes being appended
  std::uint32_t appending;
  std::uint32_t batch;       // while appending: the slots whose lines follow the owner's own
  std::uint32_t pathLength;  // 0: path not known (too long to keep)
  char path[kRecordPathCapacity];  // absolute
};

// An unfinished append that its next owner could not settle (the recorded file neither at its path
// nor open in that owner), kept for an owner that has the file open: its carried lines stay
// waiting, neither written nor dropped, until then. Owner only.
struct ParkedAppend {
  std::uint32_t active;
  std::uint32_t batch;
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t birth;
  std::int64_t before;
  std::int64_t length;
  std::uint64_t carried[kSlots];
};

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
  // Layout 1.
  AppendRecord record;
  alignas(64) HandOver handOver;
  // While appending (owner only, left behind by an owner that dies): the state word of each slot
  // of record.batch as the append took it.
  std::uint64_t carried[kSlots];
  ParkedAppend parked;
};
static_assert(sizeof(SharedBlock) <= kBlockSize, "the block fits one page");
static_assert(offsetof(SharedBlock, mutex) == 0 &&
                  offsetof(SharedBlock, magic) == sizeof(pthread_mutex_t) &&
                  offsetof(SharedBlock, bootId) == sizeof(pthread_mutex_t) + 8 &&
                  offsetof(SharedBlock, layout) == sizeof(pthread_mutex_t) + 8 + kBootIdCapacity,
              "the head keeps its places");
static_assert(sizeof(ParkedAppend::carried) == sizeof(SharedBlock::carried), "one word a slot");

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
  std::uint64_t pidNamespace; // the writer's (PidNamespace): where its process id means it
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


// The id of this boot (empty where the kernel does not tell it): a mutex file in a folder that is
// not tmpfs may outlive a reboot, with the mutex still marked as held by a thread long gone.
const std::string& BootId() {
  static const std::string id = [] {
    std::string text;
    KernelHandle fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
    char buffer[kBootIdCapacity] = {};
    if (fd.valid()) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
      if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
  }();
  return id;
}

// Opens `path` as a folder of ours: no link followed, owned by us, no access for anyone else.
int OpenOwnFolder(const std::string& path, uid_t uid) {
  int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat st;
  if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 077) != 0) {
    KernelHandleTraits::Close(dir);
    errno = EACCES;
    return -1;
  }
  return dir;
}

// Makes `path` (mode 0700) when missing, then opens it as a folder of ours.
int MakeOwnFolder(const std::string& path, uid_t uid) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  return OpenOwnFolder(path, uid);
}

std::string HomeFolder(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::string();
  }
  return found->pw_dir;
}

// The folder of this user's mutex files: the first place that is ours or can be made ours. The
// order depends only on what exists, never on the environment, so that every process of the user
// picks the same folder. Another user can make "/dev/shm/ivra-<uid>" or "/tmp/ivra-<uid>" first;
// such a folder is passed over (never used), and the next place taken.
int OpenPrivateFolder() {
  const uid_t uid = ::geteuid();
  const std::string id = std::to_string(uid);
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) {
    int dir = MakeOwnFolder("/dev/shm/ivra-" + id, uid);
    if (dir >= 0) return dir;
  }
  // The user's runtime folder is made by the system for the user alone; nobody can take it first.
  const std::string run = "/run/user/" + id;
  {
    KernelHandle runDir(OpenOwnFolder(run, uid));
    if (runDir.valid()) {
      int dir = MakeOwnFolder(run + "/ivra", uid);
      if (dir >= 0) return dir;
    }
  }
  const std::string home = HomeFolder(uid);
  if (!home.empty() && ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == uid) {
    const std::string cache = home + "/.cache";
    if (::mkdir(cache.c_str(), 0700) == 0 || errno == EEXIST) {
      int dir = MakeOwnFolder(cache + "/ivra", uid);
      if (dir >= 0) return dir;
    }
  }
  return MakeOwnFolder("/tmp/ivra-" + id, uid);
}

// A file name for any mutex name: letters, digits, '.', '-' and '_' stay, every other byte of
// the UTF-8 form becomes %XX; "m3." in front keeps "." and ".." out and names the layout of the
// file (files of an older layout are never touched, and never mistaken for this one). Long names
// are shortened with a hash of the whole name.
std::string FileNameFor(const std::u16string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string utf8 = Utf16ToUtf8(name);
  std::string out = "m3.";
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (out.size() > 200) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ull;
    out.resize(150);
    out.push_back('~');
    for (int i = 15; i >= 0; --i) out.push_back(kHex[(h >> (i * 4)) & 15]);
  }
  return out;
}

// A mapped mutex file.
struct Mapping {
  SharedBlock* block = nullptr;
  int fd = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool ourLayout = false;  // the parts after the head are ours to use
};

void Unmap(Mapping& m) {
  if (m.block != nullptr) ::munmap(m.block, kFileSize);
  if (m.fd >= 0) KernelHandleTraits::Close(m.fd);
  m = Mapping();
}

bool MapFile(int fd, Mapping& out) {
  void* map = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  out.block = static_cast<SharedBlock*>(map);
  out.fd = fd;
  return true;
}

// Makes a set-up mutex file under a temporary name in `dir`; its name goes to `tempName`.
bool MakeSetUpFile(int dir, Mapping& out, std::string& tempName) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    tempName = "t." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
               std::to_string(static_cast<unsigned long>(std::time(nullptr)));
    KernelHandle fd(::openat(dir, tempName.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Space is reserved before the mapping is touched: on a full tmpfs a bare ftruncate reserves
    // nothing, and the first store into the page would kill the process with SIGBUS.
    int reserved = ::posix_fallocate(fd.get(), 0, kFileSize);
    struct stat st;
    bool ok = reserved == 0 && ::fstat(fd.get(), &st) == 0;
    if (!ok) {
      ::unlinkat(dir, tempName.c_str(), 0);
      errno = reserved != 0 ? reserved : errno;
      return false;
    }
    Mapping m;
    m.device = static_cast<std::uint64_t>(st.st_dev);
    m.inode = static_cast<std::uint64_t>(st.st_ino);
    if (!MapFile(fd.get(), m)) {
      ::unlinkat(dir, tempName.c_str(), 0);
      return false;
    }
    fd.release();
    SharedBlock* b = m.block;
    pthread_mutexattr_t attr;
    ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
      // Recursive like a Windows mutex: the owning thread may wait on it again.
      ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
           pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
           pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
           pthread_mutex_init(&b->mutex, &attr) == 0;
      pthread_mutexattr_destroy(&attr);
    }
    if (!ok) {
      Unmap(m);
      ::unlinkat(dir, tempName.c_str(), 0);
      return false;
    }
    const std::string& boot = BootId();
    std::memcpy(b->bootId, boot.data(), boot.size() < kBootIdCapacity ? boot.size() : 0);
    b->record.end = -1;
    b->layout = kLayout;
    __atomic_store_n(&b->magic, kMagic, __ATOMIC_RELEASE);
    m.ourLayout = true;
    out = m;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool IsSetUp(const SharedBlock* b) {
  if (__atomic_load_n(&b->magic, __ATOMIC_ACQUIRE) != kMagic) return false;
  const std::string& boot = BootId();
  char expected[kBootIdCapacity] = {};
  std::memcpy(expected, boot.data(), boot.size() < kBootIdCapacity ? boot.size() : 0);
  return std::memcmp(expected, b->bootId, kBootIdCapacity) == 0;
}

enum class Found { kGood, kDamaged, kRefused };

// Looks at the file open at `fd`: another user's file, or not a regular file, is refused; a file
// of ours that is too short or not set up for this boot is damaged.
Found Inspect(int fd, Mapping& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    errno = EACCES;
    return Found::kRefused;
  }
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  // A file shorter than the head would raise SIGBUS when touched; one of our layout must hold
  // every part of it. A file of another layout is used for its mutex alone.
  if (st.st_size < static_cast<off_t>(kBlockSize)) return Found::kDamaged;
  if (!MapFile(fd, out)) return Found::kRefused;
  out.ourLayout = IsSetUp(out.block) && out.block->layout == kLayout;
  if (!IsSetUp(out.block) || (out.ourLayout && st.st_size < static_cast<off_t>(kFileSize))) {
    ::munmap(out.block, kFileSize);
    out.block = nullptr;
    out.fd = -1;
    return Found::kDamaged;
  }
  return Found::kGood;
}

// Maps the mutex file of `name`, making it when missing and replacing it when damaged (or when it
// is the file `condemned`, one whose mutex refused to lock).
bool MapNamed(const std::u16string& name, Mapping& out, const Mapping* condemned = nullptr) {
  KernelHandle dir(OpenPrivateFolder());
  if (!dir.valid()) return false;
  const std::string file = FileNameFor(name);
  for (int attempt = 0; attempt < 16; ++attempt) {
    KernelHandle fd(::openat(dir.get(), file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    bool replace = false;
    if (fd.valid()) {
      Mapping m;
      const Found found = Inspect(fd.get(), m);
      if (found == Found::kRefused) return false;
      if (found == Found::kGood && condemned != nullptr && m.device == condemned->device &&
          m.inode == condemned->inode) {
        ::munmap(m.block, kFileSize);
        replace = true;
      } else if (found == Found::kGood) {
        m.fd = fd.release();
        out = m;
        return true;
      } else {
        replace = true;
      }
    } else if (errno != ENOENT) {
      return false;
    }
    Mapping made;
    std::string temp;
    if (!MakeSetUpFile(dir.get(), made, temp)) return false;
    // A new name: link, which fails when another process linked its file first (then that one is
    // used). A damaged file: rename over it.
    if (!replace) {
      const int r = ::linkat(dir.get(), temp.c_str(), dir.get(), file.c_str(), 0);
      const int e = errno;
      ::unlinkat(dir.get(), temp.c_str(), 0);
      if (r == 0) {
        out = made;
        return true;
      }
      Unmap(made);
      if (e != EEXIST) {
        errno = e;
        return false;
      }
      continue;
    }
    // Two processes may replace the same damaged file at once: whichever file stands at the name
    // afterwards is the one to use, so it is opened again rather than taken for granted.
    const int r = ::renameat(dir.get(), temp.c_str(), dir.get(), file.c_str());
    const int e = errno;
    Unmap(made);
    if (r != 0) {
      ::unlinkat(dir.get(), temp.c_str(), 0);
      errno = e;
      return false;
    }
    condemned = nullptr;
  }
  errno = EAGAIN;
  return false;
}

// Whether the mapped file is still the set-up file at the mutex's name.
bool StillCurrent(const std::u16string& name, const Mapping& m) {
  struct stat st;
  if (::fstat(m.fd, &st) != 0 ||
      st.st_size < static_cast<off_t>(m.ourLayout ? kFileSize : kBlockSize) ||
      st.st_nlink == 0 || !IsSetUp(m.block)) {
    return false;
  }
  KernelHandle dir(OpenPrivateFolder());
  if (!dir.valid()) return true;  // nothing better to move to
  struct stat named;
  if (::fstatat(dir.get(), FileNameFor(name).c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return static_cast<std::uint64_t>(named.st_dev) == m.device &&
         static_cast<std::uint64_t>(named.st_ino) == m.inode;
}

// How long a waiter sleeps before it looks at its mutex file again.
constexpr long kRecheckNs = 1000L * 1000L * 1000L;

// ThreadSanitizer's interceptor of pthread_mutex_timedlock (gcc 12) takes EOWNERDEAD for a failed
// lock, and then reports every release of an abandoned mutex as the release of a free one; its
// builds wait without the once-a-second look (pthread_mutex_lock, whose interceptor knows
// EOWNERDEAD).
#if defined(__SANITIZE_THREAD__)
constexpr bool kTimedWaits = false;
#else
constexpr bool kTimedWaits = true;
#endif

}  // namespace

// Handing lines over. A writer that finds the mutex owned leaves its line in a slot and waits
// for the owner to append it: several writers' lines then go out in one write, and the mutex
// changes hands far less often (a hand-off costs a wake-up, a sleep and a context switch, more
// than the write itself).
//
// What makes it safe:
// - Only the owner appends a slot's line, and it marks the line done only after the write (the
//   ready bit is cleared first, so that a slot freed and claimed again keeps its new bit).
// - Before the write, the owner records which slots its append carries (record.batch), and each
//   one's state word (carried). When it dies inside the write, the next owner cuts the file back
//   as for any unfinished append, and the slots stay ready: their lines are appended again, once.
//   When the write was whole, they are marked done. When nothing tells (the file is gone), they
//   are marked done too: a line is never written twice. Only a slot whose word is still the one
//   recorded is marked: one already marked, freed and claimed again holds a new line.
// - A waiting writer that finds the mutex free takes it, and then either finds its line done (and
//   releases) or takes its slot back and appends the line itself, as without handing over.
// - Waiting writers spin for a short while, then sleep on a futex that every release wakes while
//   someone sleeps, and that they leave every few milliseconds in any case, so that a holder that
//   died (the lock word then shows no owner) is noticed.
// - A slot whose writer died is freed again when its writer is found gone (kill(pid, 0)).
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

// What NamedMutexHandle::Counts tells.
std::uint64_t g_handedOver = 0;
std::uint64_t g_appendedForOthers = 0;

// The pid namespace of this process (device and inode of /proc/self/ns/pid), 0 when it cannot be
// told: a process id means its process only in the namespace it was read in. Read once, and once
// more in a child made by fork (which may have been made into another namespace).
constexpr std::uint64_t kNamespaceUnread = ~std::uint64_t(0);
std::uint64_t g_pidNamespace = kNamespaceUnread;

void ForgetPidNamespace() { __atomic_store_n(&g_pidNamespace, kNamespaceUnread, __ATOMIC_RELAXED); }

std::uint64_t PidNamespace() {
  std::uint64_t id = __atomic_load_n(&g_pidNamespace, __ATOMIC_RELAXED);
  if (id == kNamespaceUnread) {
    static const bool forgottenInForkedChild = (RunInForkedChild(&ForgetPidNamespace), true);
    static_cast<void>(forgottenInForkedChild);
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

// Whether the writer of a slot is gone for certain: only a process id of our own pid namespace can
// be looked up (kill(pid, 0) answers ESRCH for a live process of another namespace, and may find
// an unrelated process there). A writer that cannot be judged is never taken for gone.
bool WriterGone(const Slot* s, pid_t pid) {
  const std::uint64_t ns = PidNamespace();
  return pid > 0 && ns != 0 && s->head.pidNamespace == ns && ::kill(pid, 0) != 0 &&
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
bool RecordedAppend(AppendRecord& r, File& file, const File::Part* parts, std::size_t count,
                    std::int64_t before, std::int64_t length, std::uint32_t batch) {
  r.batch = batch;
  r.before = before;
  r.length = length;
  __atomic_store_n(&r.appending, 1u, __ATOMIC_SEQ_CST);
  const bool ok =
      count == 1 ? file.Append(parts[0].data, parts[0].size) : file.AppendParts(parts, count);
  r.end = ok ? before + length : -1;
  return ok;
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

// Frees the slots among `candidates` whose writer is gone, leaving ready ones to the owner
// (`owned`: the caller owns the mutex, so a ready line is not being appended right now and its
// slot may be freed too).
void FreeSlotsOfTheGone(SharedBlock* b, std::uint32_t candidates, bool owned) {
  for (std::uint32_t bits = candidates; bits != 0; bits &= bits - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
    const std::uint32_t bit = 1u << i;
    Slot* s = SlotAt(b, i);
    const std::uint64_t word = LoadWord(s);
    const std::uint64_t state = SlotState(word);
    if (state == kSlotFree || (state == kSlotReady && !owned) || !WriterGone(s, SlotOwner(word))) {
      continue;
    }
    __atomic_fetch_and(&b->handOver.sleeping, ~bit, __ATOMIC_SEQ_CST);
    if (state == kSlotReady) __atomic_fetch_and(&b->handOver.ready, ~bit, __ATOMIC_SEQ_CST);
    ReplaceWord(s, word, SlotWord(word + kUseStep, kSlotFree, 0));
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

// After a lock call returned 0 or EOWNERDEAD: makes an abandoned mutex usable again, and trusts
// the lock only while the block carries the magic word (a mutex taken in a zeroed or overwritten
// file excludes nobody; the boot was checked when the file was mapped). kFailed: given back.
MutexWait Taken(SharedBlock* b, int r) {
  if (r == EOWNERDEAD) pthread_mutex_consistent(&b->mutex);
  if (__atomic_load_n(&b->magic, __ATOMIC_ACQUIRE) == kMagic) {
    return r == 0 ? MutexWait::kAcquired : MutexWait::kAbandoned;
  }
  pthread_mutex_unlock(&b->mutex);
  return MutexWait::kFailed;
}

}  // namespace

struct NamedMutexHandle::Impl {
  Mapping map;
  std::u16string name;
  std::int64_t lastSweepNs = 0;  // when this handle last looked for writers that are gone (SweepDue)
};

NamedMutexHandle NamedMutexHandle::CreateOrOpen(const std::u16string& name) {
  NamedMutexHandle handle;
  if (name.empty()) {
    errno = EINVAL;
    return handle;
  }
  Mapping m;
  if (!MapNamed(name, m)) return handle;
  handle.impl_ = new (std::nothrow) Impl{m, name};
  if (handle.impl_ == nullptr) Unmap(m);
  return handle;
}

MutexWait NamedMutexHandle::Wait() noexcept {
  if (impl_ == nullptr) return MutexWait::kFailed;
  // A mutex file can be damaged or replaced under us; each time that is found the handle moves to
  // the file at the name. A few moves in one wait mean something keeps destroying it: give up.
  for (int moves = 0; moves < 4;) {
    pthread_mutex_t* mutex = &impl_->map.block->mutex;
    int r = SpinTryLock(mutex, kSpinBudgetNs);
    if (r == EBUSY && !kTimedWaits) r = pthread_mutex_lock(mutex);
    if (r == EBUSY) {
      struct timespec until;
      ::clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += kRecheckNs % 1000000000L;
      until.tv_sec += kRecheckNs / 1000000000L + until.tv_nsec / 1000000000L;
      until.tv_nsec %= 1000000000L;
      r = pthread_mutex_timedlock(mutex, &until);
      if (r == ETIMEDOUT) {
        // Held for a second: a busy holder, or a file zeroed or replaced under a holder whose
        // release will never reach us.
        if (StillCurrent(impl_->name, impl_->map)) continue;
        Mapping m;
        if (!MapNamed(impl_->name, m)) return MutexWait::kFailed;
        Unmap(impl_->map);
        impl_->map = m;
        ++moves;
        continue;
      }
    }
    if (r == 0 || r == EOWNERDEAD) {
      const MutexWait taken = Taken(impl_->map.block, r);
      if (taken != MutexWait::kFailed) return taken;
    }
    // Refused (garbage where the mutex was) or not set up: replace that file and move to the new.
    Mapping m;
    if (!MapNamed(impl_->name, m, &impl_->map)) return MutexWait::kFailed;
    Unmap(impl_->map);
    impl_->map = m;
    ++moves;
  }
  errno = EAGAIN;
  return MutexWait::kFailed;
}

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

  // Claim a free slot, starting at one of the thread's own so that writers rarely meet.
  const pid_t pid = ::getpid();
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
      FreeSlotsOfTheGone(impl_->map.block, ~0u, true);
    }
    return wait;
  }
  slot->head.length = static_cast<std::uint32_t>(size);
  slot->head.unitBytes = stamp.unitBytes;
  slot->head.device = id.device;
  slot->head.inode = id.inode;
  slot->head.birth = id.birth;
  slot->head.stampSecond = stamp.second;
  slot->head.pidNamespace = PidNamespace();
  std::memcpy(slot->data, line, size);
  const std::uint64_t ready = SlotWord(claimed, kSlotReady, pid);
  const std::uint64_t done = SlotWord(claimed, kSlotDone, pid);
  const std::uint64_t freed = SlotWord(claimed + kUseStep, kSlotFree, 0);
  const std::uint32_t bit = 1u << index;
  if (!ReplaceWord(slot, claimed, ready)) return Wait();  // freed as if we were gone: not offered
  __atomic_fetch_or(&b->handOver.ready, bit, __ATOMIC_SEQ_CST);
  const std::int64_t spinUntil = SpinClockNs() + kSpinBudgetNs;
  bool asleep = false;
  auto awake = [&] {
    if (asleep) __atomic_fetch_and(&b->handOver.sleeping, ~bit, __ATOMIC_SEQ_CST);
  };
  for (;;) {
    // Read before looking, so that a release after the look changes it and the sleep ends at once.
    const std::uint32_t epoch =
        asleep ? __atomic_load_n(&b->handOver.epoch, __ATOMIC_SEQ_CST) : 0;
    std::uint64_t word = LoadWord(slot);
    if (word == done) {
      awake();
      ReplaceWord(slot, done, freed);
      __atomic_fetch_add(&g_handedOver, 1u, __ATOMIC_RELAXED);
      return MutexWait::kHandedOver;
    }
    if (word != ready) {
      // Freed by someone who took us for gone (a process id seen from another namespace): the
      // line was not appended by anyone, since only a ready line is.
      awake();
      return Wait();
    }
    if (!LooksOwned(mutex)) {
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
          ReplaceWord(slot, done, freed);
          Release();
          __atomic_fetch_add(&g_handedOver, 1u, __ATOMIC_RELAXED);
          return MutexWait::kHandedOver;
        }
        // Not appended: the slot is taken back, and the caller appends the line as owner.
        __atomic_fetch_and(&b->handOver.ready, ~bit, __ATOMIC_SEQ_CST);
        ReplaceWord(slot, ready, freed);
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
      __atomic_fetch_or(&b->handOver.sleeping, bit, __ATOMIC_SEQ_CST);
      asleep = true;
      continue;
    }
    FutexWait(&b->handOver.epoch, epoch, kHandOverNapNs);
  }
}

bool NamedMutexHandle::Release() noexcept {
  if (impl_ == nullptr) return false;
  SharedBlock* b = impl_->map.block;
  int r = pthread_mutex_unlock(&b->mutex);
  if (r != 0) {
    errno = r;
    return false;
  }
  if (!impl_->map.ourLayout) return true;
  // Writers asleep for their lines: either done now, or free to take the mutex. The look comes
  // after the release in every thread's view (a sleeper marks itself, then looks at the lock), so
  // that no sleeper is missed. (ThreadSanitizer knows no fences: a read-modify-write there.)
#if defined(__SANITIZE_THREAD__)
  const std::uint32_t sleeping = __atomic_fetch_or(&b->handOver.sleeping, 0u, __ATOMIC_SEQ_CST);
#else
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  const std::uint32_t sleeping = __atomic_load_n(&b->handOver.sleeping, __ATOMIC_RELAXED);
#endif
  if (sleeping != 0) {
    __atomic_fetch_add(&b->handOver.epoch, 1u, __ATOMIC_SEQ_CST);
    if (FutexWakeAll(&b->handOver.epoch) == 0) {
      // Nobody was woken: perhaps sleepers that are gone, whose bits would cost a wake-up call
      // per release.
      if (SweepDue(impl_->lastSweepNs)) FreeSlotsOfTheGone(b, sleeping, false);
    }
  }
  return true;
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

void NamedMutexHandle::Close() noexcept {
  if (impl_ == nullptr) return;
  int saved = errno;
  Unmap(impl_->map);
  delete impl_;
  impl_ = nullptr;
  errno = saved;
}

namespace {

// Stamps the line of slot `s` with the owner's reading (see LineStamp): true when it may be
// carried. A line that keeps its own time is carried as it is. Otherwise the owner's reading must
// fall in the second the line was stamped for, and the line's stamp must begin as the owner's
// does (the same local time: not a writer of another time zone); then the owner's last
// characters (the milliseconds) replace the line's.
bool StampCarried(Slot* s, const OwnerStamp* stamp) {
  const SlotHead& h = s->head;
  if (h.stampSecond == LineStamp::kKeep) return true;
  if (stamp == nullptr || h.stampSecond != stamp->second || stamp->length > stamp->fixed + 8) {
    return false;
  }
  const std::size_t unit = h.unitBytes;
  if ((unit != 1 && unit != 2) || h.length < stamp->length * unit) return false;
  unsigned char* p = reinterpret_cast<unsigned char*>(s->data);
  for (std::size_t k = 0; k < stamp->fixed; ++k) {
    if (p[k * unit] != static_cast<unsigned char>(stamp->text[k]) ||
        (unit == 2 && p[k * unit + 1] != 0)) {
      return false;
    }
  }
  for (std::size_t k = stamp->fixed; k < stamp->length; ++k) {
    p[k * unit] = static_cast<unsigned char>(stamp->text[k]);
  }
  return true;
}

// The append of an owner when lines of others wait, or are expected: its own line and the
// waiting lines of the same file in one write (see AppendOwned). Out of line: an owner alone
// does not pay for its frame.
__attribute__((noinline)) bool AppendJoined(SharedBlock* b, std::int64_t& lastSweepNs, File& file,
                                            const void* data, std::size_t size,
                                            std::int64_t before, const OwnerStamp* stamp) {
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
  if (expected != 0 && static_cast<std::uint32_t>(__builtin_popcount(ready)) < expected &&
      carries) {
    ready = GatherLines(&b->handOver.ready, expected);
  }
  // Lines of an append nobody could settle yet wait for an owner that can (RepairUnfinishedAppend).
  if (__atomic_load_n(&b->parked.active, __ATOMIC_ACQUIRE) != 0) {
    for (std::uint32_t bits = b->parked.batch; bits != 0; bits &= bits - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
      if (LoadWord(SlotAt(b, i)) == b->parked.carried[i]) ready &= ~(1u << i);
    }
  }
  if (ready != 0 && carries) {
    std::uint32_t stale = 0;
    for (std::uint32_t bits = ready; bits != 0; bits &= bits - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
      Slot* s = SlotAt(b, i);
      const std::uint64_t word = LoadWord(s);
      if (SlotState(word) != kSlotReady) continue;
      if (s->head.device == id.device && s->head.inode == id.inode &&
          s->head.birth == id.birth && s->head.length <= kSlotCapacity &&
          StampCarried(s, stamp)) {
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
    if (stale != 0 && SweepDue(lastSweepNs)) FreeSlotsOfTheGone(b, stale, true);
  }

  if (b->handOver.lastServed != count - 1) {
    b->handOver.lastServed = static_cast<std::uint32_t>(count - 1);
  }
  bool ok = RecordedAppend(r, file, parts, count, before, length, batch);
  if (!ok && count > 1) {
    // The write together failed (a full disk) and was taken back: each line on its own then, as
    // each writer would have written it, so that those that fit are kept.
    CloseRecord(r);
    std::uint32_t bits = batch;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t bit = k == 0 ? 0u : bits & (0u - bits);
      bits &= ~bit;
      const std::int64_t at = file.Size();
      // A size not to be had: written without a record, as by a writer without the mutex file.
      const bool written =
          at >= 0 ? RecordedAppend(r, file, &parts[k], 1, at,
                                   static_cast<std::int64_t>(parts[k].size), bit)
                  : file.Append(parts[k].data, parts[k].size);
      if (at < 0) r.end = -1;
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


// Measures the file's size before an append to a file other than the one the record knows, and
// makes the record know it: device, inode and path. -1 when the size cannot be had.
__attribute__((noinline)) std::int64_t RecordNewFile(AppendRecord& r, const File& file,
                                                     const std::u16string& path) {
  const std::int64_t before = file.Size();
  if (before < 0) return -1;
  const FileIdentity& id = file.identity();
  // The size known of the previous file is not this one's: unknown until this append is whole.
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
  return before;
}

}  // namespace

bool NamedMutexHandle::AppendOwned(File& file, const std::u16string& path, const void* data,
                                   std::size_t size, const OwnerStamp* stamp) noexcept {
  // Without a record of our layout, or while an earlier append stays unsettled in it (its file
  // not found, and no room to park it: RepairAppend), the line is written as a writer without
  // the mutex file would, leaving the record to whoever can settle it.
  if (impl_ == nullptr || !impl_->map.ourLayout) return file.Append(data, size);
  SharedBlock* b = impl_->map.block;
  AppendRecord& r = b->record;
  if (__atomic_load_n(&r.appending, __ATOMIC_RELAXED) != 0) return file.Append(data, size);
  const FileIdentity& id = file.identity();
  // The size after the last append under the mutex, when it went to this file: no system call.
  const std::int64_t before =
      r.end >= 0 && r.device == id.device && r.inode == id.inode && r.birth == id.birth
          ? r.end
          : RecordNewFile(r, file, path);
  if (before < 0) return file.Append(data, size);
  if (__atomic_load_n(&b->handOver.ready, __ATOMIC_ACQUIRE) != 0 || b->handOver.lastServed != 0) {
    return AppendJoined(b, impl_->lastSweepNs, file, data, size, before, stamp);
  }
  // Nobody's line waits, and none is expected: the line alone.
  const File::Part line{data, size};
  const bool ok = RecordedAppend(r, file, &line, 1, before, static_cast<std::int64_t>(size), 0);
  CloseRecord(r);
  return ok;
}

namespace {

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
    opened.reset(::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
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

// Settles an unfinished append of `length` bytes from `before` to the file open at `fd` (its size
// in `st`): only a file that ends inside it is cut, and only back to where it began; a complete
// append, one that never began, or a file emptied or grown since by someone else is left as it
// is. The lines of others it carried (`batch`, their slots' words in `carried`): cut back or
// never begun, they are still waiting and go out again; otherwise the append is whole, and they
// are marked done (only in slots that still hold them). `end` gets the file's size afterwards,
// -1 when unknown. True when it cut.
bool SettleAppend(SharedBlock* b, int fd, const struct stat& st, std::int64_t before,
                  std::int64_t length, std::uint32_t batch, const std::uint64_t* carried,
                  std::int64_t& end) {
  const std::int64_t size = static_cast<std::int64_t>(st.st_size);
  end = size;
  const bool untouched = before >= 0 && size == before;
  bool cut = false;
  if (before >= 0 && size > before && size < before + length) {
    int c;
    while ((c = ::ftruncate(fd, static_cast<off_t>(before))) != 0 && errno == EINTR) {
    }
    cut = c == 0;
    end = cut ? before : -1;
  }
  if (batch != 0 && !cut && !untouched) MarkDone(b, batch, carried);
  return cut;
}

// The repair itself, once an unfinished append was found (see RepairUnfinishedAppend). `own`:
// the caller's descriptor of some file, or -1.
__attribute__((noinline)) bool RepairAppend(SharedBlock* b, int own, const FileIdentity& ownId) {
  AppendRecord& r = b->record;
  KernelHandle opened;
  struct stat st;
  const int fd = FindAppendedFile(r, own, ownId, opened, st);
  if (fd >= 0) {
    std::int64_t end;
    const bool cut = SettleAppend(b, fd, st, r.before, r.length, r.batch, b->carried, end);
    r.batch = 0;
    r.end = end;
    CloseRecord(r);
    return cut;
  }
  // Nothing here tells whether the append is whole: the file is neither at its path (removed,
  // renamed, or the path too long to keep) nor open in this process. Its lines are neither marked
  // done nor dropped: the append is parked for an owner that has that file open, which settles it
  // through its own descriptor before it appends (its writers are such owners). When the parking
  // place is taken, the record stays open instead, and owners append without it meanwhile.
  ParkedAppend& p = b->parked;
  const bool parkedAlready = __atomic_load_n(&p.active, __ATOMIC_ACQUIRE) != 0;
  if (parkedAlready && !(p.device == r.device && p.inode == r.inode && p.birth == r.birth &&
                         p.before == r.before && p.length == r.length && p.batch == r.batch)) {
    return false;
  }
  if (!parkedAlready) {
    p.batch = r.batch;
    p.device = r.device;
    p.inode = r.inode;
    p.birth = r.birth;
    p.before = r.before;
    p.length = r.length;
    std::memcpy(p.carried, b->carried, sizeof p.carried);
    __atomic_store_n(&p.active, 1u, __ATOMIC_SEQ_CST);
  }
  // (An owner killed between parking and this point leaves both: the next one finds the same
  // append parked already and only closes the record.)
  r.batch = 0;
  r.end = -1;
  CloseRecord(r);
  return false;
}

// An owner that has the parked append's file open settles it (see RepairAppend).
__attribute__((noinline)) bool SettleParked(SharedBlock* b, int own) {
  ParkedAppend& p = b->parked;
  struct stat st;
  if (::fstat(own, &st) != 0) return false;
  std::int64_t end;
  const bool cut = SettleAppend(b, own, st, p.before, p.length, p.batch, p.carried, end);
  __atomic_store_n(&p.active, 0u, __ATOMIC_SEQ_CST);
  // What the record knows of that file's size may be stale by now.
  if (b->record.device == p.device && b->record.inode == p.inode) b->record.end = -1;
  return cut;
}

}  // namespace

bool NamedMutexHandle::RepairUnfinishedAppend(const File* own) noexcept {
  if (impl_ == nullptr || !impl_->map.ourLayout) return false;
  SharedBlock* b = impl_->map.block;
  // Nothing to settle, nearly always: two words looked at.
  if ((__atomic_load_n(&b->record.appending, __ATOMIC_SEQ_CST) |
       __atomic_load_n(&b->parked.active, __ATOMIC_SEQ_CST)) == 0) {
    return false;
  }
  const bool usable = own != nullptr && own->handle_.valid();
  bool cut = false;
  if (__atomic_load_n(&b->record.appending, __ATOMIC_SEQ_CST) != 0) {
    cut = RepairAppend(b, usable ? own->handle_.get() : -1,
                       usable ? own->identity() : FileIdentity());
  }
  if (__atomic_load_n(&b->parked.active, __ATOMIC_SEQ_CST) != 0 && usable) {
    const ParkedAppend& p = b->parked;
    FileIdentity parked;
    parked.device = p.device;
    parked.inode = p.inode;
    parked.birth = p.birth;
    if (own->identity().SameFileAs(parked)) cut = SettleParked(b, own->handle_.get()) || cut;
  }
  return cut;
}

bool NamedMutexHandle::AppendUnfinished() const noexcept {
  return impl_ != nullptr && impl_->map.ourLayout &&
         (__atomic_load_n(&impl_->map.block->record.appending, __ATOMIC_SEQ_CST) != 0 ||
          __atomic_load_n(&impl_->map.block->parked.active, __ATOMIC_SEQ_CST) != 0);
}

void NamedMutexHandle::ForgetAppendedSize() noexcept {
  if (impl_ != nullptr && impl_->map.ourLayout) impl_->map.block->record.end = -1;
}

}  // namespace platform
