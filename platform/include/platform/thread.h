// The identifier of the calling thread.
#pragma once

#include <cstdint>

namespace platform {

// GetCurrentThreadId on Windows, gettid on Linux; stable for the thread's life.
std::uint32_t CurrentThreadId() noexcept;

}  // namespace platform
