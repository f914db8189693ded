// The invoker's entry point on POSIX: a plain main that ignores its arguments.
#include "invoker_helper.h"
#include "platform/dynamic_library.h"

int main() {
  // As on Windows, before anything loads a library (nothing to narrow on POSIX).
  platform::LimitLibrarySearchToSystem();
  return invoker::runInvoker();
}
