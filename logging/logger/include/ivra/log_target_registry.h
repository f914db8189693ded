/// @file
/// The process-wide table from a name to the log targets registered under it.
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

/// The process-wide table from a logger name to the log targets registered under it: a Logger
/// of that name hands each entry to every target of the list. The registry holds pointers only:
/// a target belongs to whoever made it, who unregisters it before destroying it.
///
/// Threads: Instance() may be called from any thread. Register(), Unregister() and the dispatch
/// calls do not exclude each other: register and unregister while no other thread logs to that
/// name (as the service framework does: it sets up and takes down from its one thread). Dispatch
/// to one name from several threads at once is safe; the targets serialise their writing.
class LogTargetRegistry {
 public:
  /// The registry, created on the first call (safe when several threads make it together); never
  /// null. It is never destroyed, so it serves every order of teardown at exit, and it never
  /// closes or destroys a target of its own accord.
  static LogTargetRegistry* Instance();

  LogTargetRegistry(const LogTargetRegistry&) = delete;
  LogTargetRegistry& operator=(const LogTargetRegistry&) = delete;

  /// Opens the target (also when it is open already) and lists it under its name once. False for a
  /// null target or when Open fails (the target is then not listed).
  bool Register(LogTargetBase* target);
  /// Removes the target from the list of its name; closes it when its last registration goes.
  /// True when its name has no entry; false for a null target or one not in the list.
  bool Unregister(LogTargetBase* target);

  /// Hands one narrow entry to every target listed under `loggerName`, in registration order, each
  /// with its own copy of `args` (null: no argument list). Nothing for a null name or a name
  /// without entry. The arguments are those of LogTargetBase::WriteEntry().
  void Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                const char16_t* context2, const char16_t* context3, const char16_t* sourceName,
                const char* tag1, const char* tag2, const char* format, std::va_list* args,
                std::uint64_t timeMs);
  /// The same for a wide (UTF-16) entry.
  void Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                const char16_t* context2, const char16_t* context3, const char16_t* sourceName,
                const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                std::va_list* args, std::uint64_t timeMs);

  /// The list of targets under `name`, or null while the name has no entry. Entries are never
  /// removed, so the list stays valid for the life of the registry and follows every later
  /// Register and Unregister of that name.
  const std::vector<LogTargetBase*>* Targets(std::u16string_view name) const;
  /// Dispatch() to a list found by Targets(), without the look-up.
  static void DispatchTo(const std::vector<LogTargetBase*>& targets, int level,
                         const char16_t* context1, const char16_t* context2,
                         const char16_t* context3, const char16_t* sourceName, const char* tag1,
                         const char* tag2, const char* format, std::va_list* args,
                         std::uint64_t timeMs);
  /// @overload
  static void DispatchTo(const std::vector<LogTargetBase*>& targets, int level,
                         const char16_t* context1, const char16_t* context2,
                         const char16_t* context3, const char16_t* sourceName,
                         const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                         std::va_list* args, std::uint64_t timeMs);

  /// Whether `name` has an entry (also with an empty list: entries stay once made).
  bool HasEntry(std::u16string_view name) const;
  /// How many targets are listed under `name` (0 without an entry).
  std::size_t TargetCount(std::u16string_view name) const;

 private:
  LogTargetRegistry() = default;
  ~LogTargetRegistry() = default;

  // Keys compare as unsigned 16-bit units, exactly (std::u16string's order). Nothing erases an
  // entry: Loggers keep pointers to the lists (Targets).
  std::map<std::u16string, std::vector<LogTargetBase*>, std::less<>> entries_;
};

}  // namespace ivra
