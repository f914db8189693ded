// _ZEMLogger: the framework's abstract logger, which a logging service can be given.
#pragma once

#include <cstdarg>
#include <string>

#include "zem_ref_object.h"

class _ZEMLogger : public ZEMRefObject {
 public:
  // Writes one formatted message (printf rules).
  virtual void Write(const char* format, va_list values) = 0;
  // The log file path this logger names, as a new string.
  virtual std::string Path() const = 0;
};
