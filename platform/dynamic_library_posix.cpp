// POSIX: libraries through dlopen, "<base>.so".
#include <dlfcn.h>

#include "platform/dynamic_library.h"
#include "platform/text.h"

namespace platform {

// glibc's loader looks a dependency up through the library's run path, LD_LIBRARY_PATH, the
// loader cache and the system folders, never in the current folder (unless a run path names "."),
// and a path with a slash is opened as given: there is no search to narrow.
bool LimitLibrarySearchToSystem() { return true; }

void* LoadLibraryByPath(const std::u16string& path) {
  if (path.empty()) return nullptr;
  return ::dlopen(Utf16ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindExport(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

bool FreeLibraryHandle(void* library) { return library != nullptr && ::dlclose(library) == 0; }

std::string LibraryFileName(const std::string& base) { return base + ".so"; }

}  // namespace platform
