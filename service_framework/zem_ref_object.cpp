// ZEMRefObject: reference counting under the object's own lock.
#include "zem_ref_object.h"

ZEMRefObject::ZEMRefObject() : refCount(0) {
  lock.Lock();
  refCount += 1;
  lock.Unlock();
}

ZEMRefObject::~ZEMRefObject() = default;

ZEMRefObject* ZEMRefObject::AddRef() {
  lock.Lock();
  refCount += 1;
  lock.Unlock();
  return this;
}

void ZEMRefObject::Release() {
  lock.Lock();
  refCount -= 1;
  if (refCount != 0) {
    lock.Unlock();
    return;
  }
  // The deleting destructor runs with the lock held; ~ZEMLock leaves it while tearing it down.
  delete this;
}

bool ZEMRefObject::ReleaseUnlessLast() {
  lock.Lock();
  if (refCount <= 1) {
    lock.Unlock();
    return false;
  }
  refCount -= 1;
  lock.Unlock();
  return true;
}

bool ZEMRefObject::ReleaseKeepingObject() {
  lock.Lock();
  refCount -= 1;
  const bool none = refCount == 0;
  lock.Unlock();
  return none;
}
