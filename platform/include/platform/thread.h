// The identifier of the calling thread, and what a child made by fork must forget.
#pragma once

#include <cstdint>

namespace platform {

// GetCurrentThreadId on Windows, gettid on Linux; stable for the thread's life. In a child made
// by fork it is the child's own thread's id.
std::uint32_t CurrentThreadId() noexcept;

// Registers `handler` to run in the child of every later fork, on the child's one thread, before
// fork returns there (pthread_atfork): the place to forget what was cached for the parent's
// thread. Windows has no fork: it does nothing there.
void RunInForkedChild(void (*handler)()) noexcept;

}  // namespace platform
