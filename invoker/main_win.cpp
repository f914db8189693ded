// The invoker's entry point on Windows: the windowed (GUI-subsystem) entry point, so that no
// console appears. Its arguments are ignored.
#include "invoker_helper.h"

// Declared here with the types of <windows.h> spelled out (HINSTANCE, PWSTR), so that this file
// needs no system header; the program is linked with -municode, which makes wWinMain the entry.
extern "C" int __stdcall wWinMain(void* /*instance*/, void* /*previous*/, wchar_t* /*commandLine*/,
                                  int /*showState*/) {
  return invoker::runInvoker();
}
