// LogTargetRegistry: registration under each target's own lock, dispatch by name.
#include "ivra/log_target_registry.h"

#include <algorithm>

#include "platform/critical_section.h"

namespace ivra {

LogTargetRegistry* LogTargetRegistry::Instance() {
  // Made once even when several threads ask together, and never destroyed: a host program may
  // give its last logging service back from a global object's destructor or an atexit handler,
  // after the statics made later are gone, and that unregisters the service's targets here.
  static LogTargetRegistry* const registry = new LogTargetRegistry();
  return registry;
}

bool LogTargetRegistry::Register(LogTargetBase* target) {
  if (target == nullptr) return false;
  if (!target->Open()) return false;
  auto it = entries_.find(std::u16string_view(target->name_));
  if (it == entries_.end()) {
    {
      platform::CriticalSectionGuard guard(target->countLock_);
      ++target->registrationCount_;
    }
    entries_.emplace(target->name_, std::vector<LogTargetBase*>{target});
    return true;
  }
  std::vector<LogTargetBase*>& list = it->second;
  if (std::find(list.begin(), list.end(), target) != list.end()) return true;
  {
    platform::CriticalSectionGuard guard(target->countLock_);
    ++target->registrationCount_;
  }
  list.push_back(target);
  return true;
}

bool LogTargetRegistry::Unregister(LogTargetBase* target) {
  if (target == nullptr) return false;
  auto it = entries_.find(std::u16string_view(target->name_));
  if (it == entries_.end()) return true;
  std::vector<LogTargetBase*>& list = it->second;
  auto pos = std::find(list.begin(), list.end(), target);
  if (pos == list.end()) return false;
  int count;
  {
    platform::CriticalSectionGuard guard(target->countLock_);
    count = --target->registrationCount_;
  }
  bool result = true;
  if (count == 0) result = target->Close();
  list.erase(pos);  // the entry stays, also with an empty list
  return result;
}

namespace {

// Hands the entry to every target of the list, each with its own copy of the argument list.
template <typename Char>
void WriteToAll(const std::vector<LogTargetBase*>& targets, int level, const char16_t* context1,
                const char16_t* context2, const char16_t* context3, const char16_t* sourceName,
                const Char* tag1, const Char* tag2, const Char* format, std::va_list* args,
                std::uint64_t timeMs) {
  for (LogTargetBase* target : targets) {
    if (args == nullptr) {
      target->WriteEntry(level, context1, context2, context3, sourceName, tag1, tag2, format,
                         nullptr, timeMs);
      continue;
    }
    std::va_list copy;
    va_copy(copy, *args);
    target->WriteEntry(level, context1, context2, context3, sourceName, tag1, tag2, format, &copy,
                       timeMs);
    va_end(copy);
  }
}

}  // namespace

void LogTargetRegistry::Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                                 const char16_t* context2, const char16_t* context3,
                                 const char16_t* sourceName, const char* tag1, const char* tag2,
                                 const char* format, std::va_list* args, std::uint64_t timeMs) {
  if (loggerName == nullptr) return;
  const std::vector<LogTargetBase*>* targets = Targets(loggerName);
  if (targets == nullptr) return;
  DispatchTo(*targets, level, context1, context2, context3, sourceName, tag1, tag2, format, args,
             timeMs);
}

void LogTargetRegistry::Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                                 const char16_t* context2, const char16_t* context3,
                                 const char16_t* sourceName, const char16_t* tag1,
                                 const char16_t* tag2, const char16_t* format, std::va_list* args,
                                 std::uint64_t timeMs) {
  if (loggerName == nullptr) return;
  const std::vector<LogTargetBase*>* targets = Targets(loggerName);
  if (targets == nullptr) return;
  DispatchTo(*targets, level, context1, context2, context3, sourceName, tag1, tag2, format, args,
             timeMs);
}

void LogTargetRegistry::DispatchTo(const std::vector<LogTargetBase*>& targets, int level,
                                   const char16_t* context1, const char16_t* context2,
                                   const char16_t* context3, const char16_t* sourceName,
                                   const char* tag1, const char* tag2, const char* format,
                                   std::va_list* args, std::uint64_t timeMs) {
  WriteToAll(targets, level, context1, context2, context3, sourceName, tag1, tag2, format, args,
             timeMs);
}

void LogTargetRegistry::DispatchTo(const std::vector<LogTargetBase*>& targets, int level,
                                   const char16_t* context1, const char16_t* context2,
                                   const char16_t* context3, const char16_t* sourceName,
                                   const char16_t* tag1, const char16_t* tag2,
                                   const char16_t* format, std::va_list* args,
                                   std::uint64_t timeMs) {
  WriteToAll(targets, level, context1, context2, context3, sourceName, tag1, tag2, format, args,
             timeMs);
}

const std::vector<LogTargetBase*>* LogTargetRegistry::Targets(std::u16string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

bool LogTargetRegistry::HasEntry(std::u16string_view name) const {
  return entries_.find(name) != entries_.end();
}

std::size_t LogTargetRegistry::TargetCount(std::u16string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? 0 : it->second.size();
}

}  // namespace ivra
