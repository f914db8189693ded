// Win32 backend: closing kernel handles and modules, the thread's last error.
#include "platform/handle.h"

#include "win_include.h"

namespace platform {

void KernelHandleTraits::Close(value_type h) noexcept {
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(error);
}

void LibraryHandleTraits::Close(value_type h) noexcept {
  const DWORD error = ::GetLastError();
  ::FreeLibrary(static_cast<HMODULE>(h));
  ::SetLastError(error);
}

int LastError() noexcept { return static_cast<int>(::GetLastError()); }

void SetLastError(int error) noexcept { ::SetLastError(static_cast<DWORD>(error)); }

}  // namespace platform
