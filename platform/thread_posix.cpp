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

// Registered at load, not at the first call: a guard of static initialisation that another thread
// holds at a fork would stop the child's first call for ever.
[[maybe_unused]] const bool g_forgetRegistered = (RunInForkedChild(&ForgetThreadId), true);

}  // namespace

std::uint32_t CurrentThreadId() noexcept {
  if (t_threadId == 0) t_threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return t_threadId;
}

void RunInForkedChild(void (*handler)()) noexcept {
  // Fails only without memory; the handler then does not run, as before it was registered.
  static_cast<void>(::pthread_atfork(nullptr, nullptr, handler));
}

}  // namespace platform
