// POSIX (Linux): the kernel thread id from gettid, cached per thread.
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/thread.h"

namespace platform {

std::uint32_t CurrentThreadId() noexcept {
  static thread_local std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace platform
