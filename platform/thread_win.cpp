// Win32 backend: the calling thread's identifier; there is no fork.
#include "platform/thread.h"

#include "win_include.h"

namespace platform {

std::uint32_t CurrentThreadId() noexcept { return ::GetCurrentThreadId(); }

void RunInForkedChild(void (*)()) noexcept {}

}  // namespace platform
