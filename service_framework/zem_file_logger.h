// _ZEMFileLogger: a logger that names a log file; the logging service it is attached to writes it.
#pragma once

#include <string>

#include "zem_logger.h"

class _ZEMFileLogger : public _ZEMLogger {
 public:
  // Keeps a copy of `filePath` (UTF-8, not null), unchanged.
  explicit _ZEMFileLogger(const char* filePath);
  ~_ZEMFileLogger() override;

  std::uint32_t TypeTag() const override;
  // Writes nothing: a file logger's lines reach its file through the service's file target.
  void Write(const char* format, va_list values) override;
  std::string Path() const override;

 private:
  std::string path;
};
