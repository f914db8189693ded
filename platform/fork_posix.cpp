// POSIX: fork hooks through pthread_atfork.
#include <pthread.h>

#include "platform/fork.h"

namespace platform {

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
  static_cast<void>(::pthread_atfork(prepare, parent, child));
}

}  // namespace platform
