// ivra::Logger: every operation ends in one Dispatch of the registry under the logger's name.
#include "ivra/logger.h"

#include <cstring>

#include "ivra/file_system_helpers.h"
#include "ivra/log_target_base.h"
#include "ivra/log_target_registry.h"

namespace ivra {

namespace {

// A null tag counts as the empty text of its kind.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
const char16_t* OrEmpty(const char16_t* text) { return text != nullptr ? text : u""; }

}  // namespace

Logger::Logger(const char* name) {
  if (name != nullptr) {
    std::u16string converted;
    if (Utf8ToWide(std::string(name), converted)) name_ = std::move(converted);
  }
  registry_ = LogTargetRegistry::Instance();
}

Logger::~Logger() = default;

bool Logger::SetSourceName(const char* sourceName) {
  if (sourceName == nullptr) return false;
  // The service sets the name before every message, mostly to the one it set last: the same
  // bytes convert to the same name, so there is nothing to do. (The kept text holds no zero
  // byte: it was taken up to the first one.)
  if (std::strcmp(sourceName, sourceNameUtf8_.c_str()) == 0) return true;
  return ReplaceSourceName(sourceName);
}

bool Logger::ReplaceSourceName(const char* sourceName) {
  const std::size_t length = std::strlen(sourceName);
  // An ASCII name (the usual case) is copied into the string's own memory, without converting
  // through a new string.
  std::size_t ascii = 0;
  while (ascii < length && static_cast<unsigned char>(sourceName[ascii]) < 0x80) ++ascii;
  if (ascii != length) {
    if (!Utf8ToWide(sourceName, sourceName_)) return false;
  } else {
    sourceName_.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
      sourceName_[i] = static_cast<char16_t>(sourceName[i]);
    }
  }
  sourceNameUtf8_.assign(sourceName, length);
  return true;
}

LogTargetRegistry::NameEntry* Logger::Entry() {
  LogTargetRegistry::NameEntry* entry = entry_.load(std::memory_order_acquire);
  if (entry == nullptr) {
    // Until the name has an entry: looked up under the registry's lock, on every entry.
    entry = registry_->Entry(name_);
    if (entry != nullptr) entry_.store(entry, std::memory_order_release);
  }
  return entry;
}

// The registry's dispatch (LogTargetRegistry::DispatchTo), here in one function with the
// look-up: one call less per entry, each passing eleven arguments on. The level is compared with
// the least threshold of the name's targets before anything shared is written; the list is read
// once, between the two counts of a reader (NameEntry::Reading), and never changes while it is
// read.
template <typename Char>
void Logger::Dispatch(int level, const Char* tag1, const Char* tag2, const Char* format,
                      std::va_list args) {
  LogTargetRegistry::NameEntry* entry = Entry();
  if (entry == nullptr || !entry->Admits(level)) return;
  const char16_t* const context1 = context1_.c_str();
  const char16_t* const context2 = context2_.c_str();
  const char16_t* const context3 = context3_.c_str();
  const char16_t* const sourceName = sourceName_.c_str();
  const LogTargetRegistry::NameEntry::Reading reading(*entry);
  const LogTargetRegistry::NameEntry::List& list = reading.list();
  if (list.targets.size() == 1) {
    // One target (the usual case): it filters the entry itself.
    std::va_list copy;
    va_copy(copy, args);
    list.targets.front()->WriteEntry(level, context1, context2, context3, sourceName, tag1, tag2,
                                     format, &copy, 0);
    va_end(copy);
    return;
  }
  std::va_list copy;
  va_copy(copy, args);
  LogTargetRegistry::WriteToList(list, level, context1, context2, context3, sourceName, tag1,
                                 tag2, format, &copy, 0);
  va_end(copy);
}

void Logger::LogV(int level, const char* tag1, const char* tag2, const char* format,
                  std::va_list args) {
  Dispatch(level, tag1, tag2, format, args);
}

void Logger::LogV(int level, const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                  std::va_list args) {
  Dispatch(level, tag1, tag2, format, args);
}

// Each variadic operation: drop a null format, make null tags empty, gather the arguments and
// call LogV through the virtual interface.
#define IVRA_LOG_BODY(LEVEL, TAG1, TAG2)                      \
  if (format == nullptr) return;                              \
  std::va_list args;                                          \
  va_start(args, format);                                     \
  LogV(LEVEL, OrEmpty(TAG1), OrEmpty(TAG2), format, args);    \
  va_end(args)

void Logger::Trace(const char* format, ...) {
  IVRA_LOG_BODY(10, "", "");
}
void Logger::Trace(const char16_t* format, ...) {
  IVRA_LOG_BODY(10, u"", u"");
}
void Logger::Debug(const char* format, ...) {
  IVRA_LOG_BODY(20, "", "");
}
void Logger::Debug(const char16_t* format, ...) {
  IVRA_LOG_BODY(20, u"", u"");
}
void Logger::Info(const char* format, ...) {
  IVRA_LOG_BODY(30, "", "");
}
void Logger::Info(const char16_t* format, ...) {
  IVRA_LOG_BODY(30, u"", u"");
}
void Logger::Warn(const char* tag1, const char* format, ...) {
  IVRA_LOG_BODY(40, tag1, "");
}
void Logger::Warn(const char16_t* tag1, const char16_t* format, ...) {
  IVRA_LOG_BODY(40, tag1, u"");
}
void Logger::Error(const char* tag1, const char* format, ...) {
  IVRA_LOG_BODY(50, tag1, "");
}
void Logger::Error(const char16_t* tag1, const char16_t* format, ...) {
  IVRA_LOG_BODY(50, tag1, u"");
}
void Logger::Fatal(const char* tag1, const char* format, ...) {
  IVRA_LOG_BODY(60, tag1, "");
}
void Logger::Fatal(const char16_t* tag1, const char16_t* format, ...) {
  IVRA_LOG_BODY(60, tag1, u"");
}
void Logger::Log(int level, const char* tag1, const char* tag2, const char* format, ...) {
  IVRA_LOG_BODY(level, tag1, tag2);
}
void Logger::Log(int level, const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                 ...) {
  IVRA_LOG_BODY(level, tag1, tag2);
}

#undef IVRA_LOG_BODY

}  // namespace ivra
