// POSIX: log files opened for appending (O_APPEND), created 0600, never through a symbolic link.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.h"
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

// Opens without blocking (a FIFO planted at the path would block a writer for ever) and accepts
// only a regular file; the descriptor is blocking again afterwards.
int OpenRegular(const std::u16string& path, int flags, mode_t mode, FileError* error) {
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
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    KernelHandleTraits::Close(fd);
    errno = EACCES;
    if (error) *error = FileError::kAccessDenied;
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (error) *error = FileError::kNone;
  return fd;
}

}  // namespace

File File::OpenExisting(const std::u16string& path, FileError* error) {
  return File(KernelHandle(OpenRegular(path, O_WRONLY | O_APPEND, 0, error)));
}

File File::CreateNew(const std::u16string& path, FileError* error) {
  return File(KernelHandle(OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0600, error)));
}

bool File::Append(const void* data, std::size_t size) noexcept {
  if (!handle_.valid()) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(handle_.get(), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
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
  std::string a = Utf16ToUtf8(from), b = Utf16ToUtf8(to);
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != ENOSYS && errno != EINVAL) return false;
  // File systems without RENAME_NOREPLACE: link fails when the new name exists.
  if (::link(a.c_str(), b.c_str()) != 0) return false;
  ::unlink(a.c_str());
  return true;
}

bool RemoveFile(const std::u16string& path) {
  return !path.empty() && ::unlink(Utf16ToUtf8(path).c_str()) == 0;
}

}  // namespace platform
