// The invoker's entry point on Windows: the windowed (GUI-subsystem) entry point, so that no
// console appears. Its arguments are ignored.
#include "invoker_helper.h"
#include "platform/dynamic_library.h"

// Declared here with the types of <windows.h> spelled out (HINSTANCE, PWSTR), so that this file
// needs no system header; the program is linked with -municode, which makes wWinMain the entry.
extern "C" int __stdcall wWinMain(void* /*instance*/, void* /*previous*/, wchar_t* /*commandLine*/,
                                  int /*showState*/) {
  // Before anything loads a library: no library is ever taken from the current folder or from
  // the program's own folder. The workflow runs whatever the outcome.
  platform::LimitLibrarySearchToSystem();
  return invoker::runInvoker();
}
