// _ZEMLoggingService: the service registry, attaching loggers, levels and dispatching messages.
#include "zem_logging_service.h"

#include <cstring>

#include "ivra/log_target_default.h"
#include "ivra/log_target_journal.h"
#include "ivra/log_target_registry.h"
#include "ivra/logger.h"
#include "platform/path.h"
#include "platform/text.h"
#include "zem_file_logger.h"
#include "zem_journal_logger.h"
#include "zem_level.h"

namespace {

using zem_internal::FrameworkState;
using zem_internal::State;

constexpr std::size_t kMessageBufferSize = _ZEMLoggingService::kMessageBufferSize;
constexpr char kIvraLibFileName[] = "ivralib.log";

// Copies `text` into the buffer, cut at kMessageBufferSize - 1 bytes and terminated.
void CopyCut(char* buffer, const char* text) {
  const std::size_t n = strnlen(text, kMessageBufferSize - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// The value of a "%s" format when it is shorter than the cut at kMessageBufferSize - 1 bytes,
// else null: such a message needs neither the formatter nor a copy.
inline const char* FittingPlainValue(const char* format, va_list values) {
  if (format[0] != '%' || format[1] != 's' || format[2] != '\0') return nullptr;
  va_list copy;
  va_copy(copy, values);
  const char* text = va_arg(copy, const char*);
  va_end(copy);
  if (text == nullptr || strnlen(text, kMessageBufferSize - 1) == kMessageBufferSize - 1) {
    return nullptr;
  }
  return text;
}

}  // namespace

// The two formats nearly every message comes with, without the formatter: "%s" alone gives its
// value's text and a format without any '%' gives itself, both cut at 2047 bytes as the
// formatter cuts them. False for every other format, and for a null "%s" value, which the
// formatter then handles as it always does.
bool _ZEMLoggingService::FormatPlainMessage(char* buffer, const char* format,
                                            va_list values) {
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    va_list copy;
    va_copy(copy, values);
    const char* text = va_arg(copy, const char*);
    va_end(copy);
    if (text == nullptr) return false;
    CopyCut(buffer, text);
    return true;
  }
  if (std::strchr(format, '%') != nullptr) return false;
  CopyCut(buffer, format);
  return true;
}

_ZEMLoggingService::_ZEMLoggingService()
    : target(nullptr), journal(nullptr), logger(nullptr),
      writtenFrom(zem_internal::kNothingWritten) {
  FrameworkState& state = State();
  platform::CriticalSectionGuard guard(state.lock);
  state.liveServices += 1;
}

void _ZEMLoggingService::LeaveRegistry(FrameworkState& state) {
  if (state.serviceRegistry == nullptr) return;
  for (auto it = state.serviceRegistry->begin(); it != state.serviceRegistry->end(); ++it) {
    if (it->second == this) {
      state.serviceRegistry->erase(it);
      break;
    }
  }
  if (state.serviceRegistry->empty()) state.initialised = false;
}

// No thread holds a reference any more, so none logs through the service: its targets are taken
// out of the target registry (which returns once no thread of another service writes through
// them) and destroyed, which closes their files.
_ZEMLoggingService::~_ZEMLoggingService() {
  FrameworkState& state = State();
  std::vector<_ZEMLogger*> attached;
  {
    platform::CriticalSectionGuard guard(state.lock);
    LeaveRegistry(state);  // done already when the last Release destroys the service
    attached.swap(loggers);
    state.liveServices -= 1;
  }
  ivra::LogTargetRegistry* const registry = ivra::LogTargetRegistry::Instance();
  if (target != nullptr) {
    registry->Unregister(target);
    delete target;
  }
  if (journal != nullptr) {
    registry->Unregister(journal);
    delete journal;
  }
  delete logger;
  for (_ZEMLogger* each : attached) each->Release();
  {
    platform::CriticalSectionGuard guard(state.lock);
    if (state.unloadRequested) ServiceLoader::DestroyInstance();
  }
  name.clear();
}

std::uint32_t _ZEMLoggingService::TypeTag() const { return kZEMLoggingServiceTag; }

void _ZEMLoggingService::Release() {
  if (ReleaseUnlessLast()) return;
  // Perhaps the last reference: counted down under the framework's lock, which Get holds while it
  // finds a service and adds its reference, so that the two never meet half-way. (Get may have
  // added one meanwhile; then this is not the last.)
  {
    FrameworkState& state = State();
    platform::CriticalSectionGuard guard(state.lock);
    if (!ReleaseKeepingObject()) return;
    LeaveRegistry(state);
  }
  delete this;
}

_ZEMLoggingService* _ZEMLoggingService::Get(const char* serviceName) {
  FrameworkState& state = State();
  const std::string key = serviceName != nullptr ? serviceName : zem_internal::kDefaultServiceName;
  {
    platform::CriticalSectionGuard guard(state.lock);
    if (!state.initialised) {
      state.initialised = true;
      if (state.serviceRegistry == nullptr) {
        state.serviceRegistry = new zem_internal::ServiceRegistry();
      }
    }
    auto found = state.serviceRegistry->find(key);
    if (found != state.serviceRegistry->end()) {
      found->second->AddRef();
      return found->second;
    }
  }
  // Made with the lock left: the first service of the process makes the loader, whose
  // announcement asks for the default service again (and may log). That may create, register
  // and destroy another service of this very name meanwhile; another thread may register one
  // and keep it. Hence the fresh lookup below, never the one above; a service registered
  // meanwhile is the one handed out.
  auto* made = new _ZEMLoggingService();
  made->name = key;
  _ZEMLoggingService* other = nullptr;
  {
    platform::CriticalSectionGuard guard(state.lock);
    _ZEMLoggingService*& entry = (*state.serviceRegistry)[key];
    if (entry == nullptr) {
      entry = made;
      return made;
    }
    other = entry;
    other->AddRef();
  }
  made->Release();
  return other;
}

void _ZEMLoggingService::UpdateWrittenFrom() {
  const int set = levelSet.load(std::memory_order_relaxed);
  const int chosen = set >= 0 ? set : zem_internal::DefaultThreshold();
  const ivra::LogTargetBase* markers =
      target != nullptr ? static_cast<const ivra::LogTargetBase*>(target) : journal;
  if (markers == nullptr) return;  // nothing attached: nothing written
  writtenFrom.store(markers->ThresholdWithMarkers(chosen), std::memory_order_relaxed);
}

void _ZEMLoggingService::AddLogger(_ZEMFileLogger* fileLogger) {
  platform::CriticalSectionGuard setup(setupLock);
  fileLogger->AddRef();
  {
    platform::CriticalSectionGuard guard(State().lock);
    loggers.push_back(fileLogger);
  }

  // Split at the last separator; without one, file name and folder are both empty.
  const std::string path = fileLogger->Path();
  std::string fileName;
  std::string folder;
  const std::size_t cut = path.rfind(platform::PathSeparatorNarrow());
  if (cut != std::string::npos) {
    fileName = path.substr(cut + 1);
    folder = path.substr(0, cut);
  }
  if (loggerName.empty()) loggerName = fileName == kIvraLibFileName ? "IVRALIB" : "ZEM";

  // The new target is the service's alone until registered. It writes every entry it is handed:
  // each service filters its own messages (LogMessage); the threshold 0 still applies the marker
  // files, which lower no ZEMLogMessage() level further.
  auto* fresh = new ivra::LogTargetDefault(loggerName.c_str());
  const std::u16string wideFileName = platform::Utf8ToUtf16(fileName);
  const std::u16string wideFolder = platform::Utf8ToUtf16(folder);
  fresh->SetEncoding(0);
  fresh->SetLocation(wideFileName.c_str(), wideFolder.c_str());
  fresh->SetThreshold(0);
  ivra::LogTargetRegistry* const registry = ivra::LogTargetRegistry::Instance();
  registry->Register(fresh);
  ivra::LogTargetDefault* const old = target;
  target = fresh;
  UpdateWrittenFrom();
  if (logger == nullptr) {
    platform::CriticalSectionGuard guard(loggingLock);
    logger = new ivra::Logger(loggerName.c_str());
  }
  if (old != nullptr) {
    // Once Unregister returns no thread writes through it.
    registry->Unregister(old);
    delete old;
  }
}

void _ZEMLoggingService::AddLogger(_ZEMJournalLogger* journalLogger) {
  platform::CriticalSectionGuard setup(setupLock);
  journalLogger->AddRef();
  {
    platform::CriticalSectionGuard guard(State().lock);
    loggers.push_back(journalLogger);
  }
  if (journal != nullptr) {
    UpdateWrittenFrom();  // ZEM_LOG_LEVEL is read at every attach
    return;
  }
  if (loggerName.empty()) loggerName = "ZEM";
  auto* fresh = new ivra::LogTargetJournal(loggerName.c_str(), journalLogger->Identifier().c_str());
  fresh->SetThreshold(0);
  ivra::LogTargetRegistry::Instance()->Register(fresh);
  journal = fresh;
  UpdateWrittenFrom();
  if (logger == nullptr) {
    platform::CriticalSectionGuard guard(loggingLock);
    logger = new ivra::Logger(loggerName.c_str());
  }
}

void _ZEMLoggingService::SetLevel(int level) {
  const int threshold = zem_internal::ThresholdOfLevel(level);
  if (threshold < 0) return;
  platform::CriticalSectionGuard setup(setupLock);
  levelSet.store(threshold, std::memory_order_relaxed);
  UpdateWrittenFrom();
}

void _ZEMLoggingService::LogMessage(const char* component, int level, std::int32_t /*reserved*/,
                                    const char* format, va_list values) {
  // Decided first, on the service's own word: a message dropped here touches nothing shared.
  if (zem_internal::LogLevelOfMessage(level) < writtenFrom.load(std::memory_order_relaxed)) {
    return;
  }
  if (format == nullptr) return;

  char buffer[kMessageBufferSize];
  const char* message = FittingPlainValue(format, values);
  if (message == nullptr) {
    message = buffer;
    if (!FormatPlainMessage(buffer, format, values)) {
      std::memset(buffer, 0, sizeof buffer);
      platform::FormatNarrowV(buffer, sizeof buffer, format, values);
      buffer[kMessageBufferSize - 1] = '\0';
    }
  }

  // The source name is the Logger's, one for all callers: set and used under the lock, so that
  // another thread's name never lands in this line. (The target serialises its lines anyway.)
  platform::CriticalSectionGuard guard(loggingLock);
  if (logger == nullptr) return;
  if (guard.TakenOverAfterFork()) {
    // A child of a fork taken while another thread of the parent wrote here: that thread's
    // half-set source name is left with its Logger, which this child never uses again.
    logger = new ivra::Logger(loggerName.c_str());
  }
  logger->SetSourceName(component != nullptr ? component : "");
  // The text goes on as the value of "%s", never as a format: the targets format once more.
  switch (level) {
    case 1:
    case 2:
      logger->Error("", "%s", message);
      break;
    case 3:
      logger->Warn("", "%s", message);
      break;
    case 5:
      logger->Debug("%s", message);
      break;
    default:
      logger->Info("%s", message);
      break;
  }
}
