/// @file
/// The logger front end: narrow and wide operations per level, handed to the target registry.
#pragma once

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

#include "ivra/log_target_registry.h"
#include "platform/printf_format.h"

namespace ivra {


/// The sixteen log operations, one narrow and one wide form each. Narrow operations take UTF-8
/// text, wide ones UTF-16 (`u"..."`). Formats follow printf; in a wide format `%s` and `%ls` take
/// `const char16_t*` and `%hs` and `%S` UTF-8 `const char*`, on every platform; a narrow format
/// with a `%n` conversion is written as it stands. A null format drops the call; a null tag
/// counts as empty. Levels: trace 10, debug 20, info 30, warn 40, error 50, fatal 60; a target
/// writes the entries at or above its threshold.
///
/// Warn, Error and Fatal take a tag before the format, and Log two; text to show goes through
/// "%s", never as the format itself (a '%' in it would be read as a conversion):
///
///     log.Info("copied %zu bytes", size);
///     log.Warn("Download", "cannot open %s", path);     // not log.Warn("cannot open %s", path)
///     log.Error("Install", "exit code %d", code);
///     log.Fatal("Startup", "%s", message);
///     log.Log(40, "Download", "Retry", "attempt %d of %d", attempt, limit);
///
/// The narrow operations carry the format attribute: GCC and Clang check every call's values
/// against its format (-Wformat, in -Wall) and warn where a format is not a literal and no value
/// follows (-Wformat-security), which is where a tag was left out. The wide (char16_t) forms
/// cannot carry it (the compilers check char formats only): their calls are not checked.
class AbstractLogger {
 public:
  /// A trace entry (level 10).
  OL_PRINTF_FORMAT(2, 3) virtual void Trace(OL_FORMAT_STRING const char* format, ...) = 0;
  /// @overload
  virtual void Trace(const char16_t* format, ...) = 0;
  /// A debug entry (level 20).
  OL_PRINTF_FORMAT(2, 3) virtual void Debug(OL_FORMAT_STRING const char* format, ...) = 0;
  /// @overload
  virtual void Debug(const char16_t* format, ...) = 0;
  /// An info entry (level 30).
  OL_PRINTF_FORMAT(2, 3) virtual void Info(OL_FORMAT_STRING const char* format, ...) = 0;
  /// @overload
  virtual void Info(const char16_t* format, ...) = 0;
  /// A warning (level 40); `tag1` fills the first tag column of the line.
  OL_PRINTF_FORMAT(3, 4)
  virtual void Warn(const char* tag1, OL_FORMAT_STRING const char* format, ...) = 0;
  /// @overload
  virtual void Warn(const char16_t* tag1, const char16_t* format, ...) = 0;
  /// An error (level 50); `tag1` fills the first tag column of the line.
  OL_PRINTF_FORMAT(3, 4)
  virtual void Error(const char* tag1, OL_FORMAT_STRING const char* format, ...) = 0;
  /// @overload
  virtual void Error(const char16_t* tag1, const char16_t* format, ...) = 0;
  /// A fatal error (level 60); `tag1` fills the first tag column of the line. The program goes
  /// on: nothing ends it.
  OL_PRINTF_FORMAT(3, 4)
  virtual void Fatal(const char* tag1, OL_FORMAT_STRING const char* format, ...) = 0;
  /// @overload
  virtual void Fatal(const char16_t* tag1, const char16_t* format, ...) = 0;
  /// An entry at `level`, any number (the line names 10 to 70 and shows "ALL" for others), with
  /// both tag columns.
  OL_PRINTF_FORMAT(5, 6)
  virtual void Log(int level, const char* tag1, const char* tag2,
                   OL_FORMAT_STRING const char* format, ...) = 0;
  /// @overload
  virtual void Log(int level, const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                   ...) = 0;
  /// As Log(), with the format's values as one argument list (read once; the caller ends it).
  /// Every other operation ends here.
  OL_PRINTF_FORMAT(5, 0)
  virtual void LogV(int level, const char* tag1, const char* tag2,
                    OL_FORMAT_STRING const char* format, std::va_list args) = 0;
  /// @overload
  virtual void LogV(int level, const char16_t* tag1, const char16_t* tag2,
                    const char16_t* format, std::va_list args) = 0;

 protected:
  /// Not for destruction through this interface.
  ~AbstractLogger() = default;
};

/// A named logger: each entry goes, through the LogTargetRegistry, to every target registered
/// under the logger's name (none: the entry is dropped), with the logger's source name in the
/// line. The logger owns no target; targets registered under its name later receive its entries
/// from then on.
///
/// Threads: the log operations may be called from any number of threads at once, also while
/// other threads register and unregister targets of its name (the registry publishes a name's
/// list whole; a log call reads it once, without a lock; the targets serialise their writing).
/// An entry that no target of the name admits (below every threshold) is dropped before the
/// call writes anything shared: one read of the name's least threshold (NameEntry::Admits).
/// SetSourceName() changes the logger: no other thread may log through it meanwhile (the logging
/// service sets it and logs under a lock of its own; a thread of its own may keep a Logger of its
/// own, of the same name).
class Logger : public AbstractLogger {
 public:
  /// @param name UTF-8; null (or text that cannot be converted) gives the empty name.
  explicit Logger(const char* name);
  /// Touches neither the registry nor any target.
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  /// Replaces the source name, shown in the lines of later entries, by the UTF-16 form of
  /// `sourceName` (UTF-8). Returns false, leaving it unchanged, for null.
  bool SetSourceName(const char* sourceName);

  /// The logger's name, which selects its targets in the registry.
  const std::u16string& Name() const noexcept { return name_; }
  /// The source name of the lines (empty until SetSourceName()).
  const std::u16string& SourceName() const noexcept { return sourceName_; }

  OL_PRINTF_FORMAT(2, 3) void Trace(OL_FORMAT_STRING const char* format, ...) override;
  void Trace(const char16_t* format, ...) override;
  OL_PRINTF_FORMAT(2, 3) void Debug(OL_FORMAT_STRING const char* format, ...) override;
  void Debug(const char16_t* format, ...) override;
  OL_PRINTF_FORMAT(2, 3) void Info(OL_FORMAT_STRING const char* format, ...) override;
  void Info(const char16_t* format, ...) override;
  OL_PRINTF_FORMAT(3, 4)
  void Warn(const char* tag1, OL_FORMAT_STRING const char* format, ...) override;
  void Warn(const char16_t* tag1, const char16_t* format, ...) override;
  OL_PRINTF_FORMAT(3, 4)
  void Error(const char* tag1, OL_FORMAT_STRING const char* format, ...) override;
  void Error(const char16_t* tag1, const char16_t* format, ...) override;
  OL_PRINTF_FORMAT(3, 4)
  void Fatal(const char* tag1, OL_FORMAT_STRING const char* format, ...) override;
  void Fatal(const char16_t* tag1, const char16_t* format, ...) override;
  OL_PRINTF_FORMAT(5, 6)
  void Log(int level, const char* tag1, const char* tag2, OL_FORMAT_STRING const char* format,
           ...) override;
  void Log(int level, const char16_t* tag1, const char16_t* tag2, const char16_t* format,
           ...) override;
  /// Hands the entry to the registry's list of targets under the logger's name, each target
  /// with its own copy of `args`, time stamp 0 (now).
  OL_PRINTF_FORMAT(5, 0)
  void LogV(int level, const char* tag1, const char* tag2, OL_FORMAT_STRING const char* format,
            std::va_list args) override;
  /// @overload
  void LogV(int level, const char16_t* tag1, const char16_t* tag2, const char16_t* format,
            std::va_list args) override;

 private:
  // SetSourceName for a name other than the last one.
  bool ReplaceSourceName(const char* sourceName);
  // The registry's entry of name_ (looked up until it exists), or null while there is none.
  LogTargetRegistry::NameEntry* Entry();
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
  // The registry's entry of name_, looked up until the name has one; entries are never removed,
  // so it stays valid and follows later registrations and removals (its list is read once per
  // entry, published whole by the registry).
  std::atomic<LogTargetRegistry::NameEntry*> entry_{nullptr};
};

}  // namespace ivra
