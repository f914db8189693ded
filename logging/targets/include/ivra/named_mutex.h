/// @file
/// The holder of a named cross-process mutex, as owned by a file target.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"

#include "platform/named_mutex.h"

namespace ivra {

/// The holder of a named cross-process mutex, as a file target owns one: a thin wrapper of
/// platform::NamedMutexHandle (Windows: a kernel mutex; POSIX: a robust mutex in a private
/// shared file, which also carries the lines handed over and the record of the owner's append).
/// Each call forwards to the handle's operation of the same name, which says more.
///
/// Threads: a holder serves one thread at a time (its target calls it under its own lock); the
/// mutex itself is owned by the thread that waited for it, and that thread releases it.
class NamedMutex {
 public:
  /// A holder without handle.
  NamedMutex() = default;

  /// Makes sure the holder has a handle of the named mutex (created, or the existing one opened;
  /// the access-denied fallback is the platform's). True when it has one afterwards. A holder that
  /// has a handle already keeps it, whatever the name.
  bool CreateOrOpen(const std::u16string& name);

  /// Whether CreateOrOpen() got a handle (and Close() has not dropped it).
  bool HasHandle() const noexcept { return handle_.valid(); }
  /// Waits without time-out: owned afterwards unless kFailed; kAbandoned when the previous owner
  /// ended without releasing it.
  platform::MutexWait Wait() noexcept { return handle_.Wait(); }
  /// Waits in order to append a line to `file`, or hands the line to the owner (kHandedOver: it is
  /// in the file, stamped by the owner as `stamp` says; see platform::NamedMutexHandle).
  platform::MutexWait WaitOrHandOver(const platform::File& file, const void* line,
                                     std::size_t size, platform::LineStamp stamp) noexcept {
    return handle_.WaitOrHandOver(file, line, size, stamp);
  }
  /// Releases the mutex this thread owns; false when it does not own it.
  bool Release() noexcept { return handle_.Release(); }
  /// Drops the handle (a mutex owned is not released by this).
  void Close() noexcept { handle_.Close(); }

  /// The owner's append, recorded so that a later owner can undo what a dying one left, and that
  /// repair (see platform::NamedMutexHandle); the lines it carries for others get `stamp`.
  bool AppendOwned(platform::File& file, const std::u16string& path, const void* data,
                   std::size_t size, const platform::OwnerStamp* stamp) noexcept {
    return handle_.AppendOwned(file, path, data, size, stamp);
  }
  /// Whether an earlier owner died inside its append and nobody has repaired it yet (Windows:
  /// never).
  bool AppendUnfinished() const noexcept { return handle_.AppendUnfinished(); }
  /// Run by an owner right after its wait: cuts back what an owner that died inside its append
  /// left of a line. `own`, when given, is the file the caller has open. True when it cut.
  bool RepairUnfinishedAppend(const platform::File* own = nullptr) noexcept {
    return handle_.RepairUnfinishedAppend(own);
  }
  /// Tells the record that the file was changed otherwise (emptied, replaced): the next append
  /// measures its size again.
  void ForgetAppendedSize() noexcept { handle_.ForgetAppendedSize(); }

 private:
  platform::NamedMutexHandle handle_;
};

}  // namespace ivra
