// POSIX: log files opened for appending (O_APPEND), created 0600, never through a symbolic link.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.h"
#include "file_posix.h"
#include "platform/text.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {

namespace {

FileError ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return FileError::kNotFound;
    case EEXIST: return FileError::kExists;
    case EACCES:
    case EPERM:
    case ELOOP:  // O_NOFOLLOW met a symbolic link
    case EISDIR: return FileError::kAccessDenied;
    default: return FileError::kOther;
  }
}

}  // namespace

FileIdentity IdentityOf(int fd, const struct stat& st) noexcept {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  // The birth tells a file from a later one that was given the same inode number (ext4 and tmpfs
  // give a free number again at once). Creation time where the file system keeps it (ext4, tmpfs,
  // xfs, btrfs), else the inode generation; neither known: 0.
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME) != 0) {
    id.birth = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
    if (id.birth == 0) id.birth = 1;
  } else {
    int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
      id.birth = (std::uint64_t(1) << 63) | static_cast<std::uint32_t>(generation);
    }
  }
  return id;
}

namespace {

// Opens without blocking (a FIFO planted at the path would block a writer for ever) and accepts
// only a regular file of the effective user: a log that another user made first in a shared
// temporary folder (mode 0666, say) is refused rather than written into, and a file of theirs is
// never read, emptied or renamed. The descriptor is blocking again afterwards.
int OpenRegular(const std::u16string& path, int flags, mode_t mode, FileError* error,
                FileIdentity* identity = nullptr) {
  if (path.empty()) {
    if (error) *error = FileError::kNotFound;
    errno = ENOENT;
    return -1;
  }
  std::string narrow = Utf16ToUtf8(path);
  int fd;
  do {
    fd = ::open(narrow.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = ErrorFromErrno(errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    KernelHandleTraits::Close(fd);
    errno = EACCES;
    if (error) *error = FileError::kAccessDenied;
    return -1;
  }
  if (identity != nullptr) *identity = IdentityOf(fd, st);
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (error) *error = FileError::kNone;
  return fd;
}

// POSIX has no sharing modes. A descriptor open for writing holds a shared flock for its whole
// life; ReadFileHead and RenameNoReplace ask for an exclusive one without waiting, and so learn,
// as the sharing modes tell them on Windows, that a writer has the file open. The writer then
// makes sure that what it holds is still the file at the path: a file moved aside between its
// open and its lock would take its lines with it. The shared lock is asked for without waiting:
// an exclusive one held elsewhere (for longer than our own brief checks under the file's mutex)
// fails the open at once, as a sharing violation would, rather than stalling every writer.
int OpenWriter(const std::u16string& path, int flags, mode_t mode, FileError* error,
               FileIdentity* identity) {
  const std::string narrow = Utf16ToUtf8(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = OpenRegular(path, flags, mode, error, identity);
    if (fd < 0) return -1;
    int locked;
    while ((locked = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      KernelHandleTraits::Close(fd);
      if (flags & O_CREAT) ::unlink(narrow.c_str());  // ours, just made: leave nothing behind
      errno = EACCES;
      if (error) *error = FileError::kAccessDenied;
      return -1;
    }
    struct stat named;
    if (::lstat(narrow.c_str(), &named) == 0 &&
        identity->device == static_cast<std::uint64_t>(named.st_dev) &&
        identity->inode == static_cast<std::uint64_t>(named.st_ino)) {
      return fd;
    }
    KernelHandleTraits::Close(fd);
    if (flags & O_CREAT) {
      // The new file was moved away at once: another file of that name may stand there now.
      if (error) *error = FileError::kExists;
      errno = EEXIST;
      return -1;
    }
  }
  if (error) *error = FileError::kOther;
  return -1;
}

}  // namespace

File File::OpenExisting(const std::u16string& path, FileError* error) {
  FileIdentity identity;
  KernelHandle fd(OpenWriter(path, O_WRONLY | O_APPEND, 0, error, &identity));
  return fd.valid() ? File(std::move(fd), identity) : File();
}

File File::CreateNew(const std::u16string& path, FileError* error) {
  FileIdentity identity;
  KernelHandle fd(
      OpenWriter(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0600, error, &identity));
  return fd.valid() ? File(std::move(fd), identity) : File();
}

namespace {

// A write that failed part way (a full disk, a failing device): take back the `written` bytes it
// left, so that the file ends where it ended before and the next record does not stick to a
// stump. The caller holds the file's mutex, so the end is ours: what we wrote is its last
// `written` bytes.
void TakeBack(int fd, std::size_t written) {
  const int saved = errno;
  struct stat st;
  if (written > 0 && ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(written)) {
    while (::ftruncate(fd, st.st_size - static_cast<off_t>(written)) != 0 && errno == EINTR) {
    }
  }
  errno = saved;
}

}  // namespace

bool File::AppendParts(const Part* parts, std::size_t count) noexcept {
  if (!handle_.valid() || count > kMaxParts) return false;
  if (count == 1) return Append(parts[0].data, parts[0].size);
  struct iovec io[kMaxParts];
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    io[i].iov_base = const_cast<void*>(parts[i].data);
    io[i].iov_len = parts[i].size;
    total += parts[i].size;
  }
  std::size_t written = 0;
  std::size_t first = 0;
  while (written < total) {
    ssize_t n = ::writev(handle_.get(), io + first, static_cast<int>(count - first));
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      // Past the parts written whole, into the one written in part.
      std::size_t rest = static_cast<std::size_t>(n);
      while (first < count && rest >= io[first].iov_len) rest -= io[first++].iov_len;
      if (first < count) {
        io[first].iov_base = static_cast<char*>(io[first].iov_base) + rest;
        io[first].iov_len -= rest;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      TakeBack(handle_.get(), written);
      return false;
    }
  }
  return true;
}

bool File::Append(const void* data, std::size_t size) noexcept {
  if (!handle_.valid()) return false;
  const char* p = static_cast<const char*>(data);
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(handle_.get(), p + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      TakeBack(handle_.get(), written);
      return false;
    }
  }
  return true;
}

std::int64_t File::Size() const noexcept {
  struct stat st;
  if (!handle_.valid() || ::fstat(handle_.get(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool File::IsAt(const std::u16string& path) const {
  if (!handle_.valid() || path.empty()) return false;
  struct stat named;
  if (::lstat(Utf16ToUtf8(path).c_str(), &named) != 0) return false;
  return identity_.device == static_cast<std::uint64_t>(named.st_dev) &&
         identity_.inode == static_cast<std::uint64_t>(named.st_ino);
}

bool File::ForgetUnlessSame() noexcept {
  if (!handle_.valid()) return false;
  struct stat st;
  bool same = false;
  if (::fstat(handle_.get(), &st) == 0 && identity_.inode != 0) {
    const FileIdentity now = IdentityOf(handle_.get(), st);
    same = now.device == identity_.device && now.inode == identity_.inode &&
           now.birth == identity_.birth;
  }
  if (!same) {
    handle_.release();
    identity_ = FileIdentity();
  }
  return same;
}

bool IdentityOfPath(const std::u16string& path, FileIdentity& identity) {
  identity = FileIdentity();
  if (path.empty()) return false;
  // O_PATH opens nothing for reading or writing: only to learn what the path names.
  KernelHandle fd(::open(Utf16ToUtf8(path).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity = IdentityOf(fd.get(), st);
  return true;
}

bool TruncateExisting(const std::u16string& path) {
  KernelHandle fd(OpenRegular(path, O_WRONLY, 0, nullptr));
  return fd.valid() && ::ftruncate(fd.get(), 0) == 0;
}

std::int64_t FileSize(const std::u16string& path) {
  KernelHandle fd(OpenRegular(path, O_RDONLY, 0, nullptr));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

int ReadFileHead(const std::u16string& path, void* buffer, std::size_t size) {
  KernelHandle fd(OpenRegular(path, O_RDONLY, 0, nullptr));
  if (!fd.valid()) return -1;
  // A writer's descriptor (this process's or another's) is open on the file: the read is refused,
  // as the sharing of the Windows open refuses it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return -1;
  std::size_t got = 0;
  char* p = static_cast<char*>(buffer);
  while (got < size) {
    ssize_t n = ::read(fd.get(), p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<int>(got);
}

bool RenameNoReplace(const std::u16string& from, const std::u16string& to) {
  if (from.empty() || to.empty()) return false;
  // Refused while a writer holds the file, as on Windows (no FILE_SHARE_DELETE); the lock is held
  // across the rename, so that no writer settles on the file meanwhile.
  KernelHandle source(OpenRegular(from, O_RDONLY, 0, nullptr));
  if (source.valid() && ::flock(source.get(), LOCK_EX | LOCK_NB) != 0) return false;
  std::string a = Utf16ToUtf8(from), b = Utf16ToUtf8(to);
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != ENOSYS && errno != EINVAL) return false;
  // File systems without RENAME_NOREPLACE: link fails when the new name exists.
  if (::link(a.c_str(), b.c_str()) != 0) return false;
  ::unlink(a.c_str());
  return true;
}

int ReadFileHeadShared(const std::u16string& path, void* buffer, std::size_t size) {
  KernelHandle fd(OpenRegular(path, O_RDONLY, 0, nullptr));
  if (!fd.valid()) return -1;
  std::size_t got = 0;
  char* p = static_cast<char*>(buffer);
  while (got < size) {
    ssize_t n = ::read(fd.get(), p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<int>(got);
}

bool OwnPathExists(const std::u16string& path) {
  struct stat st;
  return !path.empty() && ::stat(Utf16ToUtf8(path).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

bool RemoveFile(const std::u16string& path) {
  return !path.empty() && ::unlink(Utf16ToUtf8(path).c_str()) == 0;
}

}  // namespace platform
