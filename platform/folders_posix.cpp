// POSIX: the temporary folder ($TMPDIR), Common Files ($CommonProgramFiles), folder tests and creation.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/folders.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform {

namespace {

std::string Narrow(const std::u16string& path) { return Utf16ToUtf8(path); }

bool StatPath(const std::u16string& path, struct stat& st) {
  if (path.empty()) return false;
  return ::stat(Narrow(path).c_str(), &st) == 0;
}

// mkdir -p with the given mode for each level it makes.
CreateTreeResult MakeTree(const std::string& path, mode_t mode) {
  struct stat st;
  if (path.empty()) return CreateTreeResult::kFailed;
  if (::stat(path.c_str(), &st) == 0) return CreateTreeResult::kAlreadyExists;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string level = path.substr(0, pos);
    if (level.empty() || ::stat(level.c_str(), &st) == 0) continue;
    if (::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) return CreateTreeResult::kFailed;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? CreateTreeResult::kCreated
                                                               : CreateTreeResult::kFailed;
}

}  // namespace

bool GetTempFolder(std::u16string& out) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = (tmp != nullptr && *tmp != 0) ? tmp : "/tmp";
  if (folder.back() != '/') folder.push_back('/');
  std::u16string wide = Utf8ToUtf16(folder);
  if (wide.size() >= kMaxPath) return false;
  out = std::move(wide);
  return true;
}

void MakeAbsolute(std::u16string& path) {
  if (path.empty() || path[0] == u'/') return;
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr || buffer[0] != '/') return;
  std::u16string folder = Utf8ToUtf16(buffer);
  if (folder.back() != u'/') folder.push_back(u'/');
  path.insert(0, folder);
}

bool GetCommonFilesFolder(std::u16string& out) {
  const char* env = std::getenv("CommonProgramFiles");
  std::string folder = (env != nullptr && *env != 0) ? env : "/usr/local/lib";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::u16string wide = Utf8ToUtf16(folder);
  if (wide.size() >= kMaxPath) return false;
  // The shell creates the special folder when it is missing; so do we (0755: shared, like
  // the folder it stands for).
  if (MakeTree(folder, 0755) == CreateTreeResult::kFailed) return false;
  out = std::move(wide);
  return true;
}

bool PathExists(const std::u16string& path) {
  struct stat st;
  return StatPath(path, st);
}

bool IsDirectory(const std::u16string& path) {
  struct stat st;
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool PathAccessExists(const std::u16string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  return ::access(Narrow(path).c_str(), F_OK) == 0;
}

bool MakeDirectory(const std::u16string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // 0755 less the umask, as the Common Files stand-in is made: never writable by others, also
  // under umask 000 (the invoker's maker folder is where its updater library is looked for).
  return ::mkdir(Narrow(path).c_str(), 0755) == 0;
}

CreateTreeResult CreateDirectoryTree(const std::u16string& path) {
  // Levels made here are private (0700): this is how the temporary folder is made.
  return MakeTree(Narrow(path), 0700);
}

}  // namespace platform
