// Loading a library at run time, finding its exports, freeing it.
#pragma once

#include <string>

namespace platform {

// Loads a library by its full path (Windows: LoadLibraryW; POSIX: dlopen(RTLD_NOW | RTLD_LOCAL)
// of the UTF-8 path). Null on failure.
void* LoadLibraryByPath(const std::u16string& path);

// The address of the export of that exact name (GetProcAddress / dlsym), or null.
void* FindExport(void* library, const char* name);

// Frees a library loaded by LoadLibraryByPath (FreeLibrary / dlclose). True on success.
bool FreeLibraryHandle(void* library);

// The file name of a library on this platform: "<base>.dll" on Windows, "<base>.so" on POSIX.
std::string LibraryFileName(const std::string& base);

}  // namespace platform
