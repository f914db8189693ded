// _ZEMFileLogger: the path holder attached to logging services.
#include "zem_file_logger.h"

_ZEMFileLogger::_ZEMFileLogger(const char* filePath) : path(filePath) {}

_ZEMFileLogger::~_ZEMFileLogger() = default;

std::uint32_t _ZEMFileLogger::TypeTag() const { return kZEMFileLoggerTag; }

void _ZEMFileLogger::Write(const char*, va_list) {}

std::string _ZEMFileLogger::Path() const { return path; }
