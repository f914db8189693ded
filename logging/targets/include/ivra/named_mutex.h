// The holder of a named cross-process mutex, as owned by a file target.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"

#include "platform/named_mutex.h"

namespace ivra {

class NamedMutex {
 public:
  NamedMutex() = default;

  // Makes sure the holder has a handle of the named mutex (created, or the existing one opened;
  // the access-denied fallback is the platform's). True when it has one afterwards. A holder that
  // has a handle already keeps it, whatever the name.
  bool CreateOrOpen(const std::u16string& name);

  bool HasHandle() const noexcept { return handle_.valid(); }
  // Waits without time-out.
  platform::MutexWait Wait() noexcept { return handle_.Wait(); }
  // Waits in order to append a line to `file`, or hands the line to the owner (kHandedOver: it is
  // in the file; see platform::NamedMutexHandle).
  platform::MutexWait WaitOrHandOver(const platform::File& file, const void* line,
                                     std::size_t size, platform::LineStamp stamp) noexcept {
    return handle_.WaitOrHandOver(file, line, size, stamp);
  }
  bool Release() noexcept { return handle_.Release(); }
  void Close() noexcept { handle_.Close(); }

  // The owner's append, recorded so that a later owner can undo what a dying one left, and that
  // repair (see platform::NamedMutexHandle).
  bool AppendOwned(platform::File& file, const std::u16string& path, const void* data,
                   std::size_t size, const platform::OwnerStamp* stamp) noexcept {
    return handle_.AppendOwned(file, path, data, size, stamp);
  }
  bool AppendUnfinished() const noexcept { return handle_.AppendUnfinished(); }
  bool RepairUnfinishedAppend(const platform::File* own = nullptr) noexcept {
    return handle_.RepairUnfinishedAppend(own);
  }
  void ForgetAppendedSize() noexcept { handle_.ForgetAppendedSize(); }

 private:
  platform::NamedMutexHandle handle_;
};

}  // namespace ivra
