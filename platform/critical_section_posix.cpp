// POSIX: a critical section is a recursive pthread mutex (a Win32 critical section admits its
// owner again).
#include <pthread.h>

#include <new>

#include "platform/critical_section.h"

namespace platform {

namespace {
pthread_mutex_t* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

CriticalSection::CriticalSection() noexcept {
  static_assert(sizeof(pthread_mutex_t) <= sizeof(storage_), "pthread_mutex_t does not fit");
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(Native(storage_)); }

void CriticalSection::Enter() noexcept { pthread_mutex_lock(Native(storage_)); }

void CriticalSection::Leave() noexcept { pthread_mutex_unlock(Native(storage_)); }

}  // namespace platform
