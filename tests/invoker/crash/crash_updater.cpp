// An updater library that fails in the ways a field crash dump shows them, for scripts/read-dump.
//
// CRASH_UPDATER_MODE chooses how get-latest fails (read by this library only):
//   "null-call"  three calls deep, a call through a null function pointer (the fault's address is
//                0, outside every module)
//   "qsort"      the comparator that msvcrt's qsort calls writes through a null pointer (system
//                code without our files between the fault and our frames)
//   "unwind"     the callback that libgcc's _Unwind_Backtrace calls writes through a null pointer
//                (a run-time function without DWARF between the fault and our frames)
//   "write"      writes through a null pointer two calls deep (the build-matching case: built
//                twice, once with CRASH_UPDATER_EXTRA_LINE)
//   "hang"       blocks for ever on the calling (main) thread, after writing its process id to the
//                file CRASH_UPDATER_HUNG names
// Any other mode: get-latest returns -1.
#include <unwind.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "updater_api.h"

#define CRASH_EXPORT extern "C" __declspec(dllexport)

namespace {

using Hook = void (*)(int);
Hook volatile g_hook = nullptr;
int volatile g_sink = 0;
int* volatile g_nowhere = nullptr;

__attribute__((noinline)) void CallHook(int value) {
  g_hook(value);  // the crash site of "null-call"
  g_sink = value;
}
__attribute__((noinline)) void PassOn(int value) {
  CallHook(value + 1);
  g_sink = value;
}
__attribute__((noinline)) void NullCall() {
  PassOn(1);
  g_sink = 0;
}

int Compare(const void* left, const void* right) {
  const int a = *static_cast<const int*>(left);
  const int b = *static_cast<const int*>(right);
  if (a == 3 || b == 3) *g_nowhere = a;  // the crash site of "qsort"
  return (a > b) - (a < b);
}
__attribute__((noinline)) void SortWithCrash() {
  int values[] = {5, 1, 4, 3, 2, 6};
  std::qsort(values, sizeof values / sizeof values[0], sizeof values[0], Compare);
  g_sink = values[0];
}

_Unwind_Reason_Code Trace(_Unwind_Context*, void*) {
  *g_nowhere = 2;  // the crash site of "unwind"
  return _URC_NO_REASON;
}
__attribute__((noinline)) void UnwindWithCrash() {
  _Unwind_Backtrace(Trace, nullptr);
  g_sink = 0;
}

__attribute__((noinline)) void WriteNull(int* volatile target) {
#ifdef CRASH_UPDATER_EXTRA_LINE
  g_sink = g_sink + 7;
#endif
  *target = 1;  // the crash site of "write"
}
__attribute__((noinline)) void Write() {
  WriteNull(g_nowhere);
  g_sink = 0;
}

__attribute__((noinline)) void Hang() {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("CRASH_UPDATER_HUNG", path, sizeof path);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (length > 0 && length < sizeof path) {
    if (FILE* file = std::fopen(path, "w")) {
      std::fprintf(file, "%lu\n", GetCurrentProcessId());
      std::fclose(file);
    }
  }
  WaitForSingleObject(never, INFINITE);  // the hang
  g_sink = 0;
}

}  // namespace

CRASH_EXPORT std::int32_t Orvane_Lumo_GetLatestLumoApplication(GetLatestRequest* request,
                                                                 OrvaneLumoCFUCallback callback) {
  if (request == nullptr || callback == nullptr) return -1;
  char mode[32] = "";
  GetEnvironmentVariableA("CRASH_UPDATER_MODE", mode, sizeof mode);
  if (std::strcmp(mode, "null-call") == 0) NullCall();
  if (std::strcmp(mode, "qsort") == 0) SortWithCrash();
  if (std::strcmp(mode, "unwind") == 0) UnwindWithCrash();
  if (std::strcmp(mode, "write") == 0) Write();
  if (std::strcmp(mode, "hang") == 0) Hang();
  return -1;
}

CRASH_EXPORT std::int32_t Orvane_Lumo_InvokeApplication(InvokeRequest* request) {
  return request == nullptr ? -1 : 0;
}

CRASH_EXPORT std::int32_t Orvane_Lumo_ReleaseRef(void) { return 0; }
