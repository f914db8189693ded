// Win32 backend: the temporary and Common Files folders, existence and folder tests, creation.
#include "platform/folders.h"

#include <direct.h>
#include <io.h>

#include <cerrno>

#include "platform/path.h"
#include "win_include.h"

// After windows.h: the shell headers need its types.
#include <shlobj.h>
#include <shlwapi.h>

namespace platform {
namespace {

// CSIDL_PROGRAM_FILES_COMMON (0x002B) | CSIDL_FLAG_CREATE (0x8000): create it when missing.
constexpr int kCommonFilesCreate = 0x802B;

}  // namespace

bool GetTempFolder(std::u16string& out) {
  wchar_t buffer[kMaxPath];
  const DWORD n = ::GetTempPathW(kMaxPath, buffer);
  // 0 is failure; a result of kMaxPath or more is the size the text would need.
  if (n == 0 || n >= kMaxPath) return false;
  out.assign(win::AsUtf16(buffer), n);
  return true;
}

bool GetCommonFilesFolder(std::u16string& out) {
  wchar_t buffer[kMaxPath] = {};
  if (::SHGetFolderPathW(nullptr, kCommonFilesCreate, nullptr, 0, buffer) != S_OK) return false;
  std::u16string text = win::FromWideBuffer(buffer, kMaxPath);
  if (text.size() >= kMaxPath) return false;
  out = std::move(text);
  return true;
}

void MakeAbsolute(std::u16string&) {}

bool PathExists(const std::u16string& path) {
  const wchar_t* name = win::AsWideName(path);
  return name != nullptr && ::PathFileExistsW(name) != FALSE;
}

bool IsDirectory(const std::u16string& path) {
  const wchar_t* name = win::AsWideName(path);
  return name != nullptr && ::PathIsDirectoryW(name) != FALSE;
}

bool PathAccessExists(const std::u16string& path) {
  const wchar_t* name = win::AsWideName(path);
  if (name == nullptr) {
    errno = EINVAL;
    return false;
  }
  return ::_waccess(name, 0) == 0;
}

bool MakeDirectory(const std::u16string& path) {
  const wchar_t* name = win::AsWideName(path);
  if (name == nullptr) {
    errno = EINVAL;
    return false;
  }
  // The run-time library's call, so that errno tells the caller what went wrong.
  return ::_wmkdir(name) == 0;
}

CreateTreeResult CreateDirectoryTree(const std::u16string& path) {
  const wchar_t* name = win::AsWideName(path);
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_NAME);
    return CreateTreeResult::kFailed;
  }
  switch (::SHCreateDirectoryExW(nullptr, name, nullptr)) {
    case ERROR_SUCCESS:
      return CreateTreeResult::kCreated;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return CreateTreeResult::kAlreadyExists;
    default:
      return CreateTreeResult::kFailed;
  }
}

}  // namespace platform
