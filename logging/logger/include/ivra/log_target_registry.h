// The process-wide table from a name to the log targets registered under it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ivra/log_target_base.h"

namespace ivra {

class LogTargetRegistry {
 public:
  // The registry, created on the first call (safe when several threads make it together); never
  // null. It is never destroyed, so it serves every order of teardown at exit, and it never
  // closes or destroys a target of its own accord.
  static LogTargetRegistry* Instance();

  LogTargetRegistry(const LogTargetRegistry&) = delete;
  LogTargetRegistry& operator=(const LogTargetRegistry&) = delete;

  // Opens the target (also when it is open already) and lists it under its name once. False for a
  // null target or when Open fails (the target is then not listed).
  bool Register(LogTargetBase* target);
  // Removes the target from the list of its name; closes it when its last registration goes.
  // True when its name has no entry; false for a null target or one not in the list.
  bool Unregister(LogTargetBase* target);

  // Hands one narrow entry to every target listed under `loggerName`, in registration order, each
  // with its own copy of `args` (null: no argument list).
  void Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                const char16_t* context2, const char16_t* context3, const char16_t* sourceName,
                const char* tag1, const char* tag2, const char* format, std::va_list* args,
                std::uint64_t timeMs);
  // The same for a wide entry.
  void Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                const char16_t* context2, const char16_t* context3, const char16_t* sourceName,
                const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                std::va_list* args, std::uint64_t timeMs);

  // The list of targets under `name`, or null while the name has no entry. Entries are never
  // removed, so the list stays valid for the life of the registry and follows every later
  // Register and Unregister of that name.
  const std::vector<LogTargetBase*>* Targets(std::u16string_view name) const;
  // Dispatch to a list found by Targets.
  static void DispatchTo(const std::vector<LogTargetBase*>& targets, int level,
                         const char16_t* context1, const char16_t* context2,
                         const char16_t* context3, const char16_t* sourceName, const char* tag1,
                         const char* tag2, const char* format, std::va_list* args,
                         std::uint64_t timeMs);
  static void DispatchTo(const std::vector<LogTargetBase*>& targets, int level,
                         const char16_t* context1, const char16_t* context2,
                         const char16_t* context3, const char16_t* sourceName,
                         const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                         std::va_list* args, std::uint64_t timeMs);

  // Whether `name` has an entry (also with an empty list), and how many targets it lists.
  bool HasEntry(std::u16string_view name) const;
  std::size_t TargetCount(std::u16string_view name) const;

 private:
  LogTargetRegistry() = default;
  ~LogTargetRegistry() = default;

  // Keys compare as unsigned 16-bit units, exactly (std::u16string's order). Nothing erases an
  // entry: Loggers keep pointers to the lists (Targets).
  std::map<std::u16string, std::vector<LogTargetBase*>, std::less<>> entries_;
};

}  // namespace ivra
