// Files of the log: open, create, append, truncate, size, reading the first bytes, renaming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/handle.h"

namespace platform {

enum class FileError {
  kNone,
  kNotFound,      // the file (or a folder on its path) does not exist
  kExists,        // a create-new found the name taken
  kAccessDenied,  // includes a sharing violation, and (POSIX) a symbolic link at the path
  kOther,
};

// What tells two files apart whatever their names (every spelling of a path, links, on Windows
// case, short names and "\\?\" forms), also over time. POSIX: device and inode, and the file's
// birth: an inode number is given to a new file once the old one is gone, so device and inode
// alone may name a file made later; `birth` is the creation time in nanoseconds (statx), or else
// the inode generation with the top bit set; 0 when the file system tells neither, and then the
// identity holds only while the file is open. Windows: the volume's serial number and the file
// index (GetFileInformationByHandle), birth 1: an index is not given to another file while a
// handle is open on its file (the creation time is not used: Wine may report the last change).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t birth = 0;

  // Whether both name the same file for certain, at any time: a birth must be known.
  bool SameFileAs(const FileIdentity& other) const noexcept {
    return inode != 0 && birth != 0 && inode == other.inode && device == other.device &&
           birth == other.birth;
  }
  // Whether an identity is known (a file was opened or looked at).
  bool known() const noexcept { return inode != 0 || device != 0; }
};

// The identity of the file at `path` as File::OpenExisting would open it (POSIX: a symbolic link
// at the path itself is not followed; links in the folders are). False when there is none (no
// file, or it cannot be looked at); `identity` is then left unknown.
bool IdentityOfPath(const std::u16string& path, FileIdentity& identity);

// An open file, written by appending whole records. Move-only; closes itself.
class File {
 public:
  File() = default;

  // Opens an existing file for writing; other handles may read and write it meanwhile.
  // Windows: CreateFileW(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING).
  // POSIX: O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW, so a link at the path is refused, and
  // only a regular file of the effective user is accepted (another user's file is kAccessDenied,
  // as if its access rights refused us). The descriptor holds a shared flock while open (see
  // ReadFileHead and RenameNoReplace); an exclusive flock held by anyone makes the open fail at
  // once with kAccessDenied, as a sharing violation would on Windows, instead of waiting. The
  // open is repeated when the file was moved away before the lock was had.
  static File OpenExisting(const std::u16string& path, FileError* error = nullptr);

  // Creates a new, empty file for writing; fails with kExists when the name is taken.
  // Windows: the same with CREATE_NEW. POSIX: O_CREAT | O_EXCL, mode 0600 (a log may hold what a
  // user would not share).
  static File CreateNew(const std::u16string& path, FileError* error = nullptr);

  bool valid() const noexcept { return handle_.valid(); }
  explicit operator bool() const noexcept { return valid(); }

  // Writes the bytes at the end of the file as one write call (Windows: move to the end, then one
  // WriteFile; POSIX: one write on the appending descriptor, repeated only for a short write).
  // A write that fails part way (a full disk) is undone: the file is cut back to its size before
  // it, so that it never ends inside a record. False on any failure.
  bool Append(const void* data, std::size_t size) noexcept;

  // A piece of a record given in parts.
  struct Part {
    const void* data;
    std::size_t size;
  };
  // Appends the parts, in order, as one record: like Append, one write call (POSIX: writev, whose
  // bytes land together at the end as a write's do), repeated only for a short write, and undone
  // when it fails part way. At most kMaxParts parts.
  static constexpr std::size_t kMaxParts = 64;
  bool AppendParts(const Part* parts, std::size_t count) noexcept;

  // The file's size now; -1 on failure.
  std::int64_t Size() const noexcept;

  // True while `path` names this open file. POSIX: the path (not followed) must have this file's
  // device and inode: a file removed, renamed, or replaced at the path gives false. Windows:
  // always true, since a File does not share deletion: the path can be neither removed nor
  // renamed while the file is open.
  bool IsAt(const std::u16string& path) const;

  // For a child made by fork while another thread of its parent was changing this File: keeps the
  // descriptor only when it is still open on the file that the identity names, and otherwise
  // forgets it without closing it (the number may be free, or another file's by now). True when
  // the File still holds a descriptor. Windows: no fork; whether it holds a handle.
  bool ForgetUnlessSame() noexcept;

  // Read at the open (see FileIdentity); unknown while the File holds nothing.
  const FileIdentity& identity() const noexcept { return identity_; }

  void Close() noexcept {
    handle_.reset();
    identity_ = FileIdentity();
  }

 private:
  explicit File(KernelHandle handle, FileIdentity identity = FileIdentity())
      : handle_(std::move(handle)), identity_(identity) {}
  KernelHandle handle_;
  FileIdentity identity_;
  // The repair of an append cut short measures and cuts the file through a writer's own handle.
  friend class NamedMutexHandle;
};

// POSIX: every function below, like the opens above, accepts only a regular file that the
// effective user owns, and never follows a symbolic link at the path.

// Empties an existing file (Windows: CreateFileW with TRUNCATE_EXISTING and sharing read/write,
// then closed). POSIX: O_WRONLY | O_TRUNC | O_NOFOLLOW without O_CREAT.
bool TruncateExisting(const std::u16string& path);

// Size in bytes of an existing file, opened for reading with read/write sharing; -1 on failure.
std::int64_t FileSize(const std::u16string& path);

// Reads up to `size` bytes from the start of the file while allowing other readers but no writer
// (Windows: CreateFileW(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), which fails while any handle
// with write access is open). POSIX has no sharing modes: every File holds a shared flock on its
// descriptor while it is open, and the read fails when an exclusive flock cannot be had at once,
// so it fails while a File of this process or another is open on the file (writers that do not
// go through File are not seen; a read lease would be exact but brings SIGIO to the process).
// Returns the number of bytes read, or -1 when the file cannot be opened, is not a regular file or
// is open for writing by a File.
int ReadFileHead(const std::u16string& path, void* buffer, std::size_t size);

// Reads up to `size` bytes from the start of the file while writers may have it open: for
// learning what a file in use holds, where ReadFileHead learns that nobody writes it. Windows:
// CreateFileW(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING). POSIX: no flock
// is asked for. Returns the number of bytes read, or -1 when the file cannot be opened or read.
int ReadFileHeadShared(const std::u16string& path, void* buffer, std::size_t size);

// Renames a file; never replaces an existing file of the new name (Windows: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING; POSIX: renameat2 RENAME_NOREPLACE, else link + unlink). Fails while a
// File is open on `from` (Windows: the File does not share deletion; POSIX: its flock).
bool RenameNoReplace(const std::u16string& from, const std::u16string& to);

// True when a file or folder of that name exists and is the effective user's own (POSIX: a marker
// that another user put into a shared temporary folder does not count). Windows: PathExists.
bool OwnPathExists(const std::u16string& path);

// Removes a file (used for temporary names); false on failure.
bool RemoveFile(const std::u16string& path);

}  // namespace platform
