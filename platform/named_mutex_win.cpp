// Win32 backend: the named cross-process mutex as a kernel mutex.
#include "platform/named_mutex.h"

#include "platform/file.h"
#include "platform/handle.h"
#include "win_include.h"

namespace platform {

struct NamedMutexHandle::Impl {
  KernelHandle handle;
};

NamedMutexHandle NamedMutexHandle::CreateOrOpen(const std::u16string& name) {
  NamedMutexHandle result;
  // An empty name would make an unnamed mutex that no other process can share.
  const wchar_t* wide_name = win::AsWideName(name);
  if (wide_name == nullptr || name.empty()) {
    ::SetLastError(ERROR_INVALID_NAME);
    return result;
  }
  // Not owned at creation; an existing mutex of that name is opened instead.
  KernelHandle handle(::CreateMutexW(nullptr, FALSE, wide_name));
  if (!handle && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // Created by another user with a security descriptor that lets us wait and release only.
    handle.reset(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, wide_name));
  }
  if (!handle) return result;
  const DWORD error = ::GetLastError();  // ERROR_ALREADY_EXISTS stays visible to the caller
  result.impl_ = new Impl{std::move(handle)};
  ::SetLastError(error);
  return result;
}

MutexWait NamedMutexHandle::Wait() noexcept {
  if (impl_ == nullptr) return MutexWait::kFailed;
  switch (::WaitForSingleObject(impl_->handle.get(), INFINITE)) {
    case WAIT_OBJECT_0:
      return MutexWait::kAcquired;
    case WAIT_ABANDONED:
      return MutexWait::kAbandoned;
    default:
      return MutexWait::kFailed;
  }
}

// A kernel mutex has no shared block to leave a line in: every writer writes its own.
MutexWait NamedMutexHandle::WaitOrHandOver(const File&, const void*, std::size_t,
                                           LineStamp) noexcept {
  return Wait();
}

bool NamedMutexHandle::JoinsLines() noexcept { return false; }

unsigned NamedMutexHandle::LinesWaiting() const noexcept { return 0; }

NamedMutexHandle::HandOverCounts NamedMutexHandle::Counts() noexcept { return {0, 0}; }

bool NamedMutexHandle::Release() noexcept {
  return impl_ != nullptr && ::ReleaseMutex(impl_->handle.get()) != FALSE;
}

void NamedMutexHandle::Close() noexcept {
  delete impl_;
  impl_ = nullptr;
}

// A WriteFile is not torn when its process is terminated (the write finishes in the kernel before
// the thread ends), so there is nothing to record and nothing to repair.
bool NamedMutexHandle::AppendOwned(File& file, const std::u16string&, const void* data,
                                   std::size_t size, const OwnerStamp*) noexcept {
  return file.Append(data, size);
}

bool NamedMutexHandle::RepairUnfinishedAppend(const File*) noexcept { return false; }

bool NamedMutexHandle::AppendUnfinished() const noexcept { return false; }

void NamedMutexHandle::ForgetAppendedSize() noexcept {}

}  // namespace platform
