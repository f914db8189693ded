// ZEMRefObject: the framework's reference-counted root class.
#pragma once

#include <cstdint>

#include "zem_lock.h"

class ZEMRefObject {
 public:
  // Born holding one reference.
  ZEMRefObject();
  ZEMRefObject(const ZEMRefObject&) = delete;
  ZEMRefObject& operator=(const ZEMRefObject&) = delete;

  // Adds a reference; returns this object.
  virtual ZEMRefObject* AddRef();
  // Gives up a reference; the last one destroys the object (inside this call, with the object's
  // lock still held: the lock's destructor leaves it).
  virtual void Release();
  // The four-character code of the concrete class, first character in the most significant byte.
  virtual std::uint32_t TypeTag() const = 0;
  virtual ~ZEMRefObject();

 protected:
  // Gives up a reference unless it is the last one (true); leaves the last one to Release (false),
  // which a class may want to run under a lock of its own, taken before the object's.
  bool ReleaseUnlessLast();
  // Gives up a reference without destroying the object; true when none is left (the caller then
  // destroys it). For a class that destroys itself outside the object's lock.
  bool ReleaseKeepingObject();

 private:
  friend struct ZEMRefObjectAccess;
  std::int32_t refCount;
  ZEMLock lock;
};

// Four-character codes of the concrete classes.
constexpr std::uint32_t kZEMFileLoggerTag = 0x464C6F67;      // 'F' 'L' 'o' 'g'
constexpr std::uint32_t kZEMJournalLoggerTag = 0x4A4C6F67;   // 'J' 'L' 'o' 'g'
constexpr std::uint32_t kZEMLoggingServiceTag = 0x4C6F6720;  // 'L' 'o' 'g' ' '
