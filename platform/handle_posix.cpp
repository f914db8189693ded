// POSIX: closing descriptors and libraries, errno as the last OS error.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

#include "platform/handle.h"

namespace platform {

void KernelHandleTraits::Close(int fd) noexcept {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

void LibraryHandleTraits::Close(void* library) noexcept {
  int saved = errno;
  ::dlclose(library);
  errno = saved;
}

int LastError() noexcept { return errno; }
void SetLastError(int error) noexcept { errno = error; }

}  // namespace platform
