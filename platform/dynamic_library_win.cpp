// Win32 backend: loading a DLL by path with its dependencies from its own folder and the system,
// finding its exports, freeing it.
#include "platform/dynamic_library.h"

#include "win_include.h"

namespace platform {

namespace {

// Whether the LOAD_LIBRARY_SEARCH_* flags can be used: the loader documents that they exist
// exactly where SetDefaultDllDirectories does (Windows 8 and later, Windows 7 with KB2533623).
// Looked up at run time, so that the program still starts on a Windows 7 without that update.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFn FindSetDefaultDllDirectories() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
}

bool HaveSearchFlags() {
  static const bool have = FindSetDefaultDllDirectories() != nullptr;
  return have;
}

}  // namespace

bool LimitLibrarySearchToSystem() {
  if (SetDefaultDllDirectoriesFn set = FindSetDefaultDllDirectories()) {
    return set(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
  }
  // Without the update the program's folder stays searched; the current folder at least goes.
  return ::SetDllDirectoryW(L"") != FALSE;
}

void* LoadLibraryByPath(const std::u16string& path) {
  const wchar_t* name = win::AsWideName(path);
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The library's own folder for its dependencies, then the system folder. Not
  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: that flag stands for the application folder, the system
  // folder and added folders, so a library planted beside the program would be found where the
  // updater's own is missing. With the older flag the library's folder takes the place of the
  // program's at the head of the standard search, and the current folder is out (see above).
  const DWORD flags = HaveSearchFlags()
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                          : LOAD_WITH_ALTERED_SEARCH_PATH;
  return ::LoadLibraryExW(name, nullptr, flags);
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
