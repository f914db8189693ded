// Writes a minidump of a running process, as Task Manager's "Create dump file" or a debugger's
// dump command does for a program that hangs: every thread as it stands, no exception.
// Usage: dump_writer.exe OUT.mdmp PID   (exit status 0 when written)
#include <windows.h>
#include <dbghelp.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const DWORD pid = std::wcstoul(argv[2], nullptr, 10);
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
  if (process == nullptr) return 3;
  HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  const BOOL written = MiniDumpWriteDump(process, pid, file, MiniDumpNormal, nullptr, nullptr,
                                         nullptr);
  CloseHandle(file);
  CloseHandle(process);
  return written ? 0 : 5;
}
