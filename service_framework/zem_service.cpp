// _ZEMService and the process-wide ServiceLoader.
#include "zem_service.h"

#include <cstdarg>

#include "zem/zem.h"
#include "zem_logging_service.h"

namespace {

// Read and changed under the framework's lock (zem_internal::FrameworkState).
ServiceLoader* g_loader = nullptr;

OL_PRINTF_FORMAT(1, 2) void Announce(const char* format, ...) {
  va_list values;
  va_start(values, format);
  ZEMLogMessageV(nullptr, "ServiceLoader", 5, 0, format, values);
  va_end(values);
}

}  // namespace

ServiceLoader* ServiceLoader::Instance() {
  platform::CriticalSectionGuard guard(zem_internal::State().lock);
  if (g_loader != nullptr) return g_loader;
  // Published before the announcement: the announcement builds a logging service, whose
  // constructor comes back here and must find this loader.
  g_loader = new ServiceLoader();
  Announce("using logging service now");
  // The announcement's service may have been destroyed with an unload request pending, which
  // tears this loader down again; hand out what is there now rather than a freed pointer.
  return g_loader;
}

void ServiceLoader::DestroyInstance() {
  platform::CriticalSectionGuard guard(zem_internal::State().lock);
  if (g_loader == nullptr) return;
  delete g_loader;
  g_loader = nullptr;
}

ServiceLoader* ServiceLoader::Current() noexcept { return g_loader; }

_ZEMService::_ZEMService() : loader(ServiceLoader::Instance()) {}

_ZEMService::~_ZEMService() = default;
