// ivra::NamedMutex: the holder of a named cross-process mutex.
#include "ivra/named_mutex.h"

namespace ivra {

bool NamedMutex::CreateOrOpen(const std::u16string& name) {
  if (!handle_.valid()) handle_ = platform::NamedMutexHandle::CreateOrOpen(name);
  return handle_.valid();
}

}  // namespace ivra
