// Win32 backend: log files through CreateFileW with explicit sharing, appends, renames.
#include "platform/file.h"

#include <climits>

#include "platform/folders.h"

#include "win_include.h"

namespace platform {
namespace {

FileError ToFileError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return FileError::kNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FileError::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FileError::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileError::kAccessDenied;
    default:
      return FileError::kOther;
  }
}

// CreateFileW on a path without embedded NUL; the handle is not inherited by children. Only a
// file on disk is accepted: a device ("NUL", "COM1") or a pipe ("\\.\pipe\...") at the path
// could swallow the log or block a read for ever (the POSIX backend refuses FIFOs the same way).
KernelHandle OpenHandle(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
  const wchar_t* name = win::AsWideName(path);
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_NAME);
    return KernelHandle();
  }
  KernelHandle handle(
      ::CreateFileW(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle && ::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    handle.reset();
    ::SetLastError(ERROR_ACCESS_DENIED);
  }
  return handle;
}

// Volume serial and file index of an open handle; unknown when the file system does not tell
// them.
FileIdentity IdentityOfHandle(HANDLE handle) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // Not the creation time: Wine may report the time of the last change there, which every
  // append moves. An index is not given to another file while a handle is open on this one.
  id.birth = 1;
  return id;
}

void Report(FileError* error, const KernelHandle& handle) {
  if (error != nullptr) *error = handle.valid() ? FileError::kNone : ToFileError(::GetLastError());
}

}  // namespace

File File::OpenExisting(const std::u16string& path, FileError* error) {
  KernelHandle handle =
      OpenHandle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  Report(error, handle);
  if (!handle.valid()) return File();
  const FileIdentity identity = IdentityOfHandle(handle.get());
  return File(std::move(handle), identity);
}

File File::CreateNew(const std::u16string& path, FileError* error) {
  KernelHandle handle =
      OpenHandle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW);
  Report(error, handle);
  if (!handle.valid()) return File();
  const FileIdentity identity = IdentityOfHandle(handle.get());
  return File(std::move(handle), identity);
}

bool File::Append(const void* data, std::size_t size) noexcept {
  if (!valid()) return false;
  // One WriteFile call takes at most 4 GiB - 1; a record is never near that.
  if (size > MAXDWORD) return false;
  // The handle is shared with other processes: move to the current end right before writing
  // (the caller holds the file's named mutex across both calls).
  LARGE_INTEGER zero{};
  LARGE_INTEGER before{};
  if (!::SetFilePointerEx(handle_.get(), zero, &before, FILE_END)) return false;
  DWORD written = 0;
  if (::WriteFile(handle_.get(), data, static_cast<DWORD>(size), &written, nullptr) &&
      written == size) {
    return true;
  }
  // A full disk after part of the record: cut the file back to where it ended before, so that the
  // next record does not stick to a stump (the caller holds the file's mutex: the end is ours).
  const DWORD error = ::GetLastError();
  if (written > 0 && ::SetFilePointerEx(handle_.get(), before, nullptr, FILE_BEGIN)) {
    ::SetEndOfFile(handle_.get());
  }
  ::SetLastError(error);
  return false;
}

// Only the POSIX named mutex hands several processes' lines to one writer; here a record in
// parts is put together first, so that it still goes out in one WriteFile.
bool File::AppendParts(const Part* parts, std::size_t count) noexcept {
  if (!valid() || count > kMaxParts) return false;
  if (count == 1) return Append(parts[0].data, parts[0].size);
  std::string joined;
  try {
    for (std::size_t i = 0; i < count; ++i) {
      joined.append(static_cast<const char*>(parts[i].data), parts[i].size);
    }
  } catch (...) {
    return false;
  }
  return Append(joined.data(), joined.size());
}

std::int64_t File::Size() const noexcept {
  LARGE_INTEGER size{};
  if (!valid() || !::GetFileSizeEx(handle_.get(), &size)) return -1;
  return size.QuadPart;
}

// A File does not share deletion, so the path keeps naming it for as long as it is open.
bool File::IsAt(const std::u16string& path) const { return valid() && !path.empty(); }

bool File::ForgetUnlessSame() noexcept { return valid(); }

bool IdentityOfPath(const std::u16string& path, FileIdentity& identity) {
  identity = FileIdentity();
  // No access asked for, every sharing granted: only to learn which file the path names.
  const KernelHandle handle = OpenHandle(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!handle.valid()) return false;
  identity = IdentityOfHandle(handle.get());
  return identity.known();
}

bool TruncateExisting(const std::u16string& path) {
  return OpenHandle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, TRUNCATE_EXISTING)
      .valid();
}

std::int64_t FileSize(const std::u16string& path) {
  KernelHandle handle =
      OpenHandle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!handle) return -1;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle.get(), &size)) return -1;
  return size.QuadPart;
}

namespace {

// Reads up to `size` bytes from the start of an opened file: the count read, -1 on failure.
int ReadHead(const KernelHandle& handle, void* buffer, std::size_t size) {
  if (!handle) return -1;
  if (size > INT_MAX) size = INT_MAX;
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t total = 0;
  while (total < size) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), bytes + total, static_cast<DWORD>(size - total), &got,
                    nullptr)) {
      return -1;
    }
    if (got == 0) break;  // end of file
    total += got;
  }
  return static_cast<int>(total);
}

}  // namespace

int ReadFileHead(const std::u16string& path, void* buffer, std::size_t size) {
  // FILE_SHARE_READ only: the open fails while any handle with write access is open.
  return ReadHead(OpenHandle(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), buffer, size);
}

int ReadFileHeadShared(const std::u16string& path, void* buffer, std::size_t size) {
  return ReadHead(
      OpenHandle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), buffer,
      size);
}

bool RenameNoReplace(const std::u16string& from, const std::u16string& to) {
  const wchar_t* source = win::AsWideName(from);
  const wchar_t* target = win::AsWideName(to);
  if (source == nullptr || target == nullptr) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // No MOVEFILE_REPLACE_EXISTING: an existing target makes the call fail.
  return ::MoveFileExW(source, target, 0) != FALSE;
}

// Windows keeps no owner test here: the temporary folder is the user's own.
bool OwnPathExists(const std::u16string& path) { return PathExists(path); }

bool RemoveFile(const std::u16string& path) {
  const wchar_t* name = win::AsWideName(path);
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return ::DeleteFileW(name) != FALSE;
}

}  // namespace platform
