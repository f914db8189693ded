// POSIX: named mutexes as robust process-shared pthread mutexes in files of a private tmpfs folder.
//
// Why this design: the lock of every log line must cost nothing when nobody else holds it (a
// robust mutex in shared memory takes no system call uncontended), a holder that dies must never
// block the others (the kernel walks the dead thread's robust list and the next locker gets
// EOWNERDEAD: "abandoned"), and nothing may outlive a reboot (tmpfs). flock guards only the
// one-time set-up of each mutex file, so two processes never both initialise it.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/handle.h"
#include "platform/named_mutex.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::uint64_t kMagic = 0x31584d4152564931ull;  // marks a set-up mutex file

struct SharedMutex {
  pthread_mutex_t mutex;
  std::uint64_t magic;
};

// The folder of this user's mutex files: /dev/shm when it is a folder, else $XDG_RUNTIME_DIR or
// /tmp; "ivra-<uid>", mode 0700, owned by us. Refused when someone else made it or it is open.
int OpenPrivateFolder() {
  std::string base = "/dev/shm";
  struct stat st;
  if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    base = (run != nullptr && *run == '/') ? run : "/tmp";
  }
  const uid_t uid = ::geteuid();
  std::string folder = base + "/ivra-" + std::to_string(uid);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return -1;
  if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 077) != 0) {
    KernelHandleTraits::Close(dir);
    errno = EACCES;
    return -1;
  }
  return dir;
}

// A file name for any mutex name: letters, digits, '.', '-' and '_' stay, every other byte of
// the UTF-8 form becomes %XX; "m." in front keeps "." and ".." out. Long names are shortened
// with a hash of the whole name.
std::string FileNameFor(const std::u16string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string utf8 = Utf16ToUtf8(name);
  std::string out = "m.";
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

SharedMutex* MapShared(const std::u16string& name) {
  KernelHandle dir(OpenPrivateFolder());
  if (!dir.valid()) return nullptr;
  const std::string file = FileNameFor(name);
  KernelHandle fd(::openat(dir.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                           0600));
  if (!fd.valid()) return nullptr;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    errno = EACCES;
    return nullptr;
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return nullptr;
  }
  SharedMutex* shared = nullptr;
  bool ok = (st.st_size >= static_cast<off_t>(sizeof(SharedMutex)) ||
             ::ftruncate(fd.get(), sizeof(SharedMutex)) == 0);
  if (ok) {
    void* map = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    ok = map != MAP_FAILED;
    if (ok) shared = static_cast<SharedMutex*>(map);
  }
  if (ok && shared->magic != kMagic) {
    pthread_mutexattr_t attr;
    ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
      // Recursive like a Windows mutex: the owning thread may wait on it again.
      ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
           pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
           pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
           pthread_mutex_init(&shared->mutex, &attr) == 0;
      pthread_mutexattr_destroy(&attr);
    }
    if (ok) __atomic_store_n(&shared->magic, kMagic, __ATOMIC_RELEASE);
  }
  int saved = errno;
  ::flock(fd.get(), LOCK_UN);
  if (!ok && shared != nullptr) {
    ::munmap(shared, sizeof(SharedMutex));
    shared = nullptr;
  }
  errno = saved;
  return shared;  // the mapping outlives the descriptor
}

}  // namespace

struct NamedMutexHandle::Impl {
  SharedMutex* shared;
};

NamedMutexHandle NamedMutexHandle::CreateOrOpen(const std::u16string& name) {
  NamedMutexHandle handle;
  if (name.empty()) {
    errno = EINVAL;
    return handle;
  }
  SharedMutex* shared = MapShared(name);
  if (shared == nullptr) return handle;
  handle.impl_ = new (std::nothrow) Impl{shared};
  if (handle.impl_ == nullptr) ::munmap(shared, sizeof(SharedMutex));
  return handle;
}

MutexWait NamedMutexHandle::Wait() noexcept {
  if (impl_ == nullptr) return MutexWait::kFailed;
  int r = pthread_mutex_lock(&impl_->shared->mutex);
  if (r == 0) return MutexWait::kAcquired;
  if (r == EOWNERDEAD) {
    // The previous owner died holding it; we own it now and make it usable again.
    pthread_mutex_consistent(&impl_->shared->mutex);
    return MutexWait::kAbandoned;
  }
  errno = r;
  return MutexWait::kFailed;
}

bool NamedMutexHandle::Release() noexcept {
  if (impl_ == nullptr) return false;
  int r = pthread_mutex_unlock(&impl_->shared->mutex);
  if (r != 0) errno = r;
  return r == 0;
}

void NamedMutexHandle::Close() noexcept {
  if (impl_ == nullptr) return;
  int saved = errno;
  ::munmap(impl_->shared, sizeof(SharedMutex));
  delete impl_;
  impl_ = nullptr;
  errno = saved;
}

}  // namespace platform
