// _ZEMService, the base of every framework service.
#pragma once

#include "zem_ref_object.h"

class ServiceLoader;

class _ZEMService : public ZEMRefObject {
 public:
  // Makes sure the process-wide ServiceLoader exists.
  _ZEMService();
  // Leaves the loader alone.
  ~_ZEMService() override;

 private:
  [[maybe_unused]] ServiceLoader* loader;  // not owned; nothing reads it
};
