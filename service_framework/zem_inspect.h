// Test-only view of the framework's internals: reference counts, the service registry, the
// loader, lock counts and a service's target and Logger. Not part of the public interface.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zem/zem.h"
#include "zem_file_logger.h"
#include "zem_framework.h"
#include "zem_lock.h"
#include "zem_logging_service.h"
#include "zem_ref_object.h"
#include "zem_service.h"

struct ZEMRefObjectAccess {
  static std::int32_t RefCount(const ZEMRefObject* object) { return object->refCount; }
};

struct ZEMLoggingServiceAccess {
  static const std::string& Name(const _ZEMLoggingService* s) { return s->name; }
  static ivra::LogTargetDefault* Target(const _ZEMLoggingService* s) { return s->target; }
  static ivra::Logger* Logger(const _ZEMLoggingService* s) { return s->logger; }
  static const std::vector<_ZEMLogger*>& Loggers(const _ZEMLoggingService* s) {
    return s->loggers;
  }
};

namespace zem_inspect {

inline std::int32_t RefCount(const ZEMRefObject* object) {
  return ZEMRefObjectAccess::RefCount(object);
}

// The registry's entries in key order (empty when the registry does not exist yet).
inline std::vector<std::pair<std::string, _ZEMLoggingService*>> Registry() {
  std::vector<std::pair<std::string, _ZEMLoggingService*>> entries;
  const zem_internal::ServiceRegistry* registry = zem_internal::State().serviceRegistry;
  if (registry != nullptr) entries.assign(registry->begin(), registry->end());
  return entries;
}

inline bool RegistryExists() { return zem_internal::State().serviceRegistry != nullptr; }
inline bool Initialised() { return zem_internal::State().initialised; }
inline bool UnloadRequested() { return zem_internal::State().unloadRequested; }
inline int LiveServices() { return zem_internal::State().liveServices; }
inline ServiceLoader* Loader() { return ServiceLoader::Current(); }
inline zem_internal::LockCounts Locks() { return zem_internal::CurrentLockCounts(); }

// Puts the process-wide flags back to their start values (the registry object stays), so that
// tests of one program do not depend on each other's order.
inline void ResetFlags() {
  zem_internal::State().unloadRequested = false;
}

}  // namespace zem_inspect
