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
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/handle.h"
#include "platform/named_mutex.h"
#include "platform/text.h"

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

constexpr std::uint64_t kMagic = 0x32584d4152564931ull;  // marks a set-up mutex file
constexpr std::size_t kBlockSize = 4096;                 // one page: the file's whole size
constexpr std::size_t kRecordPathCapacity = 2048;
constexpr std::size_t kBootIdCapacity = 40;

// The append in progress under the mutex, and what is known of the file appended to last. Read
// and written only by the mutex's owner; left behind as it stands by an owner that dies.
struct AppendRecord {
  std::uint64_t device;
  std::uint64_t inode;
  std::int64_t end;     // that file's size after the last whole append under the mutex; -1 unknown
  std::int64_t before;  // while appending: the file's size before the append
  std::int64_t length;  // while appending: the bytes being appended
  std::uint32_t appending;
  std::uint32_t pathLength;  // 0: path not known (too long to keep)
  char path[kRecordPathCapacity];
};

struct SharedBlock {
  pthread_mutex_t mutex;
  std::uint64_t magic;
  char bootId[kBootIdCapacity];
  AppendRecord record;
};
static_assert(sizeof(SharedBlock) <= kBlockSize, "the block fits one page");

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
// the UTF-8 form becomes %XX; "m2." in front keeps "." and ".." out and names the layout of the
// file (files of an older layout are never touched, and never mistaken for this one). Long names
// are shortened with a hash of the whole name.
std::string FileNameFor(const std::u16string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string utf8 = Utf16ToUtf8(name);
  std::string out = "m2.";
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
};

void Unmap(Mapping& m) {
  if (m.block != nullptr) ::munmap(m.block, kBlockSize);
  if (m.fd >= 0) KernelHandleTraits::Close(m.fd);
  m = Mapping();
}

bool MapFile(int fd, Mapping& out) {
  void* map = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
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
    int reserved = ::posix_fallocate(fd.get(), 0, kBlockSize);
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
    __atomic_store_n(&b->magic, kMagic, __ATOMIC_RELEASE);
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
  // A file shorter than the block would raise SIGBUS when touched.
  if (st.st_size < static_cast<off_t>(kBlockSize)) return Found::kDamaged;
  if (!MapFile(fd, out)) return Found::kRefused;
  if (!IsSetUp(out.block)) {
    ::munmap(out.block, kBlockSize);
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
        ::munmap(m.block, kBlockSize);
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
  if (::fstat(m.fd, &st) != 0 || st.st_size < static_cast<off_t>(kBlockSize) ||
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

struct NamedMutexHandle::Impl {
  Mapping map;
  std::u16string name;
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
      if (r == EOWNERDEAD) {
        // The previous owner died holding it; we own it now and make it usable again.
        pthread_mutex_consistent(mutex);
      }
      // A mutex taken in a zeroed or overwritten file excludes nobody. (The boot was checked when
      // the file was mapped; the magic word alone tells of damage since.)
      if (__atomic_load_n(&impl_->map.block->magic, __ATOMIC_ACQUIRE) == kMagic) {
        return r == 0 ? MutexWait::kAcquired : MutexWait::kAbandoned;
      }
      pthread_mutex_unlock(mutex);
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

bool NamedMutexHandle::Release() noexcept {
  if (impl_ == nullptr) return false;
  int r = pthread_mutex_unlock(&impl_->map.block->mutex);
  if (r != 0) errno = r;
  return r == 0;
}

void NamedMutexHandle::Close() noexcept {
  if (impl_ == nullptr) return;
  int saved = errno;
  Unmap(impl_->map);
  delete impl_;
  impl_ = nullptr;
  errno = saved;
}

bool NamedMutexHandle::AppendOwned(File& file, const std::u16string& path, const void* data,
                                   std::size_t size) noexcept {
  if (impl_ == nullptr) return file.Append(data, size);
  AppendRecord& r = impl_->map.block->record;
  const FileIdentity& id = file.identity();
  std::int64_t before = -1;
  if (r.end >= 0 && r.device == id.device && r.inode == id.inode) {
    before = r.end;  // the size after the last append under the mutex: no system call
  } else {
    before = file.Size();
    if (before < 0) return file.Append(data, size);
    r.pathLength = 0;
    r.device = id.device;
    r.inode = id.inode;
    try {
      const std::string narrow = Utf16ToUtf8(path);
      if (narrow.size() < kRecordPathCapacity) {
        std::memcpy(r.path, narrow.data(), narrow.size());
        r.path[narrow.size()] = '\0';
        r.pathLength = static_cast<std::uint32_t>(narrow.size());
      }
    } catch (...) {
      // Without the path only a writer of this very file can repair it.
    }
  }
  r.before = before;
  r.length = static_cast<std::int64_t>(size);
  __atomic_store_n(&r.appending, 1u, __ATOMIC_SEQ_CST);
  const bool ok = file.Append(data, size);
  r.end = ok ? before + static_cast<std::int64_t>(size) : -1;
  __atomic_store_n(&r.appending, 0u, __ATOMIC_SEQ_CST);
  return ok;
}

bool NamedMutexHandle::RepairUnfinishedAppend() noexcept {
  if (impl_ == nullptr) return false;
  AppendRecord& r = impl_->map.block->record;
  if (__atomic_load_n(&r.appending, __ATOMIC_SEQ_CST) == 0) return false;
  bool cut = false;
  std::int64_t end = -1;
  if (r.pathLength > 0 && r.pathLength < kRecordPathCapacity) {
    char path[kRecordPathCapacity];
    std::memcpy(path, r.path, r.pathLength);
    path[r.pathLength] = '\0';
    KernelHandle fd(::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid() && static_cast<std::uint64_t>(st.st_dev) == r.device &&
        static_cast<std::uint64_t>(st.st_ino) == r.inode) {
      const std::int64_t size = static_cast<std::int64_t>(st.st_size);
      end = size;
      // Only a file that ends inside the dead owner's append is cut, and only back to where that
      // append began: a complete append, one that never began, or a file emptied or grown since
      // by someone else is left as it is.
      if (r.before >= 0 && size > r.before && size < r.before + r.length) {
        int c;
        while ((c = ::ftruncate(fd.get(), static_cast<off_t>(r.before))) != 0 && errno == EINTR) {
        }
        cut = c == 0;
        end = cut ? r.before : -1;
      }
    }
  }
  r.end = end;
  __atomic_store_n(&r.appending, 0u, __ATOMIC_SEQ_CST);
  return cut;
}

void NamedMutexHandle::ForgetAppendedSize() noexcept {
  if (impl_ != nullptr) impl_->map.block->record.end = -1;
}

}  // namespace platform
