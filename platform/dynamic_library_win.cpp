// Win32 backend: loading a DLL by path, finding its exports, freeing it.
#include "platform/dynamic_library.h"

#include "win_include.h"

namespace platform {

void* LoadLibraryByPath(const std::u16string& path) {
  const wchar_t* name = win::AsWideName(path);
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return ::LoadLibraryW(name);
}

void* FindExport(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

bool FreeLibraryHandle(void* library) {
  if (library == nullptr) return false;
  return ::FreeLibrary(static_cast<HMODULE>(library)) != FALSE;
}

std::string LibraryFileName(const std::string& base) { return base + ".dll"; }

}  // namespace platform
