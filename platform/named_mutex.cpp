// Named mutex handles: what every backend shares (moving a handle).
#include "platform/named_mutex.h"

namespace platform {

NamedMutexHandle::NamedMutexHandle(NamedMutexHandle&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}

NamedMutexHandle& NamedMutexHandle::operator=(NamedMutexHandle&& other) noexcept {
  if (this != &other) {
    Close();
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

}  // namespace platform
