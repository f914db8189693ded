// POSIX (Linux): the kernel thread id from gettid, cached per thread and forgotten in a forked child.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/thread.h"

namespace platform {

namespace {

// 0 until read: no thread has the id 0.
thread_local std::uint32_t t_threadId = 0;

// The forking thread's copy of the cache came along into the child, which has another id.
void ForgetThreadId() { t_threadId = 0; }

}  // namespace

std::uint32_t CurrentThreadId() noexcept {
  if (t_threadId == 0) {
    static const bool registered = (RunInForkedChild(&ForgetThreadId), true);
    static_cast<void>(registered);
    t_threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  }
  return t_threadId;
}

void RunInForkedChild(void (*handler)()) noexcept {
  // Fails only without memory; the handler then does not run, as before it was registered.
  static_cast<void>(::pthread_atfork(nullptr, nullptr, handler));
}

}  // namespace platform
