// Loading a library at run time, finding its exports, freeing it.
#pragma once

#include <string>

namespace platform {

// Called once at the program's start, before any library is loaded: the system's own libraries,
// delay-loaded ones included, and the dependencies of libraries loaded later are looked for in the
// system folder only, never in the current folder or the program's own folder (where anyone who
// can write there could plant a library of the same name). Windows: SetDefaultDllDirectories with
// the system folder; on a Windows 7 without the update that brings it, SetDllDirectoryW("") takes
// the current folder out instead. POSIX: nothing to do, true: the loader never searches the
// current folder, and a library opened by its full path finds its dependencies through its own
// run path and the system's, not through the program's folder. True when the search is limited.
bool LimitLibrarySearchToSystem();

// Loads a library by its full path. Its own dependencies come from its own folder and the system
// folder only (Windows: LoadLibraryExW with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
// LOAD_LIBRARY_SEARCH_SYSTEM32, or LOAD_WITH_ALTERED_SEARCH_PATH where those flags are missing;
// POSIX: dlopen(RTLD_NOW | RTLD_LOCAL) of the UTF-8 path, the library's run path deciding).
// Null on failure.
void* LoadLibraryByPath(const std::u16string& path);

// The address of the export of that exact name (GetProcAddress / dlsym), or null.
void* FindExport(void* library, const char* name);

// Frees a library loaded by LoadLibraryByPath (FreeLibrary / dlclose). True on success.
bool FreeLibraryHandle(void* library);

// The file name of a library on this platform: "<base>.dll" on Windows, "<base>.so" on POSIX.
std::string LibraryFileName(const std::string& base);

}  // namespace platform
