// Win32 backend: there is no fork, so there is nothing to hook.
#include "platform/fork.h"

namespace platform {

void AtFork(void (*)(), void (*)(), void (*)()) noexcept {}

}  // namespace platform
