// The logger front end: narrow and wide operations per level, handed to the target registry.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

namespace ivra {

class LogTargetBase;
class LogTargetRegistry;

// The sixteen log operations. Narrow operations take UTF-8 text, wide ones UTF-16. A null format
// drops the call; a null tag counts as empty.
class AbstractLogger {
 public:
  virtual void Trace(const char* format, ...) = 0;
  virtual void Trace(const char16_t* format, ...) = 0;
  virtual void Debug(const char* format, ...) = 0;
  virtual void Debug(const char16_t* format, ...) = 0;
  virtual void Info(const char* format, ...) = 0;
  virtual void Info(const char16_t* format, ...) = 0;
  virtual void Warn(const char* tag1, const char* format, ...) = 0;
  virtual void Warn(const char16_t* tag1, const char16_t* format, ...) = 0;
  virtual void Error(const char* tag1, const char* format, ...) = 0;
  virtual void Error(const char16_t* tag1, const char16_t* format, ...) = 0;
  virtual void Fatal(const char* tag1, const char* format, ...) = 0;
  virtual void Fatal(const char16_t* tag1, const char16_t* format, ...) = 0;
  virtual void Log(int level, const char* tag1, const char* tag2, const char* format, ...) = 0;
  virtual void Log(int level, const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                   ...) = 0;
  virtual void LogV(int level, const char* tag1, const char* tag2, const char* format,
                    std::va_list args) = 0;
  virtual void LogV(int level, const char16_t* tag1, const char16_t* tag2,
                    const char16_t* format, std::va_list args) = 0;

 protected:
  // Not for destruction through this interface.
  ~AbstractLogger() = default;
};

class Logger : public AbstractLogger {
 public:
  // `name` is UTF-8; null (or text that cannot be converted) gives the empty name.
  explicit Logger(const char* name);
  // Touches neither the registry nor any target.
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Replaces the source name by the UTF-16 form of `sourceName`; false (unchanged) for null.
  bool SetSourceName(const char* sourceName);

  const std::u16string& Name() const noexcept { return name_; }
  const std::u16string& SourceName() const noexcept { return sourceName_; }

  void Trace(const char* format, ...) override;
  void Trace(const char16_t* format, ...) override;
  void Debug(const char* format, ...) override;
  void Debug(const char16_t* format, ...) override;
  void Info(const char* format, ...) override;
  void Info(const char16_t* format, ...) override;
  void Warn(const char* tag1, const char* format, ...) override;
  void Warn(const char16_t* tag1, const char16_t* format, ...) override;
  void Error(const char* tag1, const char* format, ...) override;
  void Error(const char16_t* tag1, const char16_t* format, ...) override;
  void Fatal(const char* tag1, const char* format, ...) override;
  void Fatal(const char16_t* tag1, const char16_t* format, ...) override;
  void Log(int level, const char* tag1, const char* tag2, const char* format, ...) override;
  void Log(int level, const char16_t* tag1, const char16_t* tag2, const char16_t* format,
           ...) override;
  // Hands the call to the registry under the logger's name with the time stamp 0 (now).
  void LogV(int level, const char* tag1, const char* tag2, const char* format,
            std::va_list args) override;
  void LogV(int level, const char16_t* tag1, const char16_t* tag2, const char16_t* format,
            std::va_list args) override;

 private:
  // SetSourceName for a name other than the last one.
  bool ReplaceSourceName(const char* sourceName);
  // The registry's list under name_ (looked up once it exists), or null while there is none.
  const std::vector<LogTargetBase*>* Targets();
  // Both forms of LogV: hand the entry to the targets of this logger's name, time stamp 0.
  template <typename Char>
  void Dispatch(int level, const Char* tag1, const Char* tag2, const Char* format,
                std::va_list args);

  LogTargetRegistry* registry_;
  std::u16string context1_;
  std::u16string context2_;
  std::u16string context3_;
  std::u16string sourceName_;
  std::u16string name_;
  // The UTF-8 text sourceName_ was last set from.
  std::string sourceNameUtf8_;
  // The registry's list of targets under name_, looked up until the name has an entry; entries
  // are never removed, so the list stays valid and follows later registrations and removals.
  std::atomic<const std::vector<LogTargetBase*>*> targets_{nullptr};
};

}  // namespace ivra
