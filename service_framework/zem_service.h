// _ZEMService, the base of every framework service, and ServiceLoader, the process-wide
// stand-in for the framework's base services.
#pragma once

#include "zem_ref_object.h"

class ServiceLoader {
 public:
  // The loader, made on first use. Making it announces "using logging service now" through the
  // default logging service. The result is null only when a logging service destroyed during
  // that announcement tore the new loader down again (see DestroyInstance).
  static ServiceLoader* Instance();
  // Destroys the loader if there is one; the next Instance makes a new one.
  static void DestroyInstance();
  // The loader if there is one, without making it.
  static ServiceLoader* Current() noexcept;

 private:
  ServiceLoader() = default;
  ~ServiceLoader() = default;
};

class _ZEMService : public ZEMRefObject {
 public:
  // Makes sure the process-wide ServiceLoader exists.
  _ZEMService();
  // Leaves the loader alone.
  ~_ZEMService() override;

 private:
  [[maybe_unused]] ServiceLoader* loader;  // not owned; nothing reads it
};
