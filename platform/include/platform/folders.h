// Well-known folders, existence and folder tests, and folder creation.
#pragma once

#include <string>

namespace platform {

// The user's temporary folder with a trailing separator, read afresh on every call.
// Windows: GetTempPathW. POSIX: $TMPDIR when set and not empty, else "/tmp", plus '/'.
// False when it cannot be determined or does not fit kMaxPath units.
bool GetTempFolder(std::u16string& out);

// The shared Common Files folder, without a trailing separator, created when missing.
// Windows: SHGetFolderPathW(CSIDL_PROGRAM_FILES_COMMON | CSIDL_FLAG_CREATE = 0x802B) == S_OK.
// POSIX: $CommonProgramFiles when set and not empty, else "/usr/local/lib".
// False when the shell reports anything but success or the text does not fit kMaxPath units.
bool GetCommonFilesFolder(std::u16string& out);

// True when a file or folder of that name exists (the shell's PathFileExistsW; POSIX: stat, so a
// link counts by its target).
bool PathExists(const std::u16string& path);

// The same test made by the run-time library (_waccess(path, 0); POSIX: access(path, F_OK)):
// false with errno set (ENOENT for a missing name) when nothing of that name exists.
bool PathAccessExists(const std::u16string& path);

// True when the path names an existing folder (PathIsDirectoryW).
bool IsDirectory(const std::u16string& path);

// Creates one folder; its parent must exist (_wmkdir; POSIX: mkdir, mode 0755 less the umask, like
// the Common Files stand-in: never writable by others, whatever the umask). False on failure, with
// errno set (EEXIST, ENOENT, ...).
bool MakeDirectory(const std::u16string& path);

enum class CreateTreeResult { kCreated, kAlreadyExists, kFailed };

// Creates a folder with every missing parent (SHCreateDirectoryExW; POSIX: each missing level
// with mode 0700). kAlreadyExists when the path exists already (as a folder or a file).
CreateTreeResult CreateDirectoryTree(const std::u16string& path);

// Makes a relative path absolute against the current working folder, so that it goes on naming
// the same file after the process changes folder. POSIX: the working folder (getcwd) and '/' in
// front of a path that does not start with '/'; unchanged when the working folder cannot be had.
// Windows: unchanged (a handle stays its file there; the system's rules for relative paths hold).
void MakeAbsolute(std::u16string& path);

}  // namespace platform
