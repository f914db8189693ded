// A mutex shared by name between processes of the same user, waited for without time-out.
#pragma once

#include <string>

namespace platform {

enum class MutexWait {
  kAcquired,   // owned now
  kAbandoned,  // owned now; its previous owner ended without releasing it
  kFailed,     // not owned
};

// Windows: a kernel mutex (CreateMutexW, not initially owned, the name used unchanged without
// namespace prefix; on ERROR_ACCESS_DENIED, OpenMutexW with SYNCHRONIZE | MUTEX_MODIFY_STATE).
//
// POSIX: a robust, process-shared pthread mutex in a small shared file on tmpfs, in a folder
// private to the user ("/dev/shm/ivra-<uid>", mode 0700, owner and mode checked; files 0600,
// opened with O_NOFOLLOW | O_CLOEXEC and checked with fstat). The file is set up once under
// flock. A holder that dies hands the mutex to the next waiter, who is told kAbandoned
// (EOWNERDEAD, made consistent again). Uncontended, a wait and a release cost no system call.
// Nothing survives a reboot, and a child process never inherits ownership.
class NamedMutexHandle {
 public:
  NamedMutexHandle() = default;
  NamedMutexHandle(NamedMutexHandle&& other) noexcept;
  NamedMutexHandle& operator=(NamedMutexHandle&& other) noexcept;
  NamedMutexHandle(const NamedMutexHandle&) = delete;
  NamedMutexHandle& operator=(const NamedMutexHandle&) = delete;
  ~NamedMutexHandle() { Close(); }

  // Creates the mutex of that name or opens the existing one. Invalid on failure, with the OS
  // error kept (LastError()): for example another kind of object of that name (Windows), or
  // another user's object (POSIX: refused, never used).
  static NamedMutexHandle CreateOrOpen(const std::u16string& name);

  bool valid() const noexcept { return impl_ != nullptr; }

  // Waits without time-out.
  MutexWait Wait() noexcept;
  // Releases a mutex this thread owns.
  bool Release() noexcept;
  void Close() noexcept;

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace platform
