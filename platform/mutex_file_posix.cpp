// POSIX: the mutex files of named mutexes, in a folder private to the user: choosing the folder,
// making a file whole under a temporary name and linking it into place, checking a file found
// there, and replacing a damaged one.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mutex_block_posix.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace platform {
namespace mutex_posix {

namespace {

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

}  // namespace

void Unmap(Mapping& m) {
  if (m.block != nullptr) ::munmap(m.block, kFileSize);
  if (m.fd >= 0) KernelHandleTraits::Close(m.fd);
  m = Mapping();
}

namespace {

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

// Whether the head of the mapped file (`size` bytes) sits at another ABI's place (kHeadPlaces),
// set up for this boot: the file of processes that cannot share its mutex with us.
bool IsOtherAbisHead(const SharedBlock* b, off_t size) {
  const std::string& boot = BootId();
  char expected[kBootIdCapacity] = {};
  std::memcpy(expected, boot.data(), boot.size() < kBootIdCapacity ? boot.size() : 0);
  const char* base = reinterpret_cast<const char*>(b);
  for (std::size_t at : kHeadPlaces) {
    if (at == sizeof(pthread_mutex_t) ||
        static_cast<off_t>(at + 8 + kBootIdCapacity) > size) {
      continue;
    }
    std::uint64_t magic;
    std::memcpy(&magic, base + at, sizeof magic);
    if (magic == kMagic && std::memcmp(base + at + 8, expected, kBootIdCapacity) == 0) return true;
  }
  return false;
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
  if (!IsSetUp(out.block) && IsOtherAbisHead(out.block, st.st_size)) {
    // Another ABI's file: neither ours to use nor damaged. Refused, as long as it stands.
    ::munmap(out.block, kFileSize);
    out.block = nullptr;
    out.fd = -1;
    errno = EPROTO;
    return Found::kRefused;
  }
  if (!IsSetUp(out.block) || (out.ourLayout && st.st_size < static_cast<off_t>(kFileSize))) {
    ::munmap(out.block, kFileSize);
    out.block = nullptr;
    out.fd = -1;
    return Found::kDamaged;
  }
  return Found::kGood;
}

// Says once per process, on stderr, why a log's mutex file is refused: it belongs to processes
// of another ABI (32-bit and 64-bit builds cannot share a robust mutex), and while it stands no
// line of this process can exclude theirs, so the log of that name is not written here.
void SayOtherAbisFile(int dir, const std::string& file) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  char folder[512] = "";
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  const ssize_t n = ::readlink(link, folder, sizeof folder - 1);
  folder[n > 0 ? n : 0] = '\0';
  char text[1024];
  const int length = std::snprintf(
      text, sizeof text,
      "ivra: the mutex file %s/%s was made by a build of another ABI (a 32-bit and a 64-bit build "
      "cannot share it); this process writes nothing to that log while the file stands (it "
      "looks again once a second)\n",
      folder, file.c_str());
  if (length > 0) {
    const ssize_t ignored = ::write(2, text, std::min<std::size_t>(static_cast<std::size_t>(length),
                                                                  sizeof text - 1));
    (void)ignored;
  }
}

}  // namespace

bool MapNamed(const std::u16string& name, Mapping& out, const Mapping* condemned) {
  KernelHandle dir(OpenPrivateFolder());
  if (!dir.valid()) return false;
  const std::string file = FileNameFor(name);
  for (int attempt = 0; attempt < 16; ++attempt) {
    KernelHandle fd(::openat(dir.get(), file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    bool replace = false;
    if (fd.valid()) {
      Mapping m;
      const Found found = Inspect(fd.get(), m);
      if (found == Found::kRefused) {
        if (errno == EPROTO) {
          SayOtherAbisFile(dir.get(), file);
          errno = EPROTO;
        }
        return false;
      }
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

}  // namespace mutex_posix
}  // namespace platform
