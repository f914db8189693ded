// Writes the sample logs of the lnav test through the logging stack itself: a UTF-8 file, moved
// aside under its stamped name when a UTF-16 target takes the same path over, the UTF-16 file
// that follows, and a file written through the framework's C entry points.
//
// Usage: ol_lnav_log_writer <folder>. Prints "threads <main> <worker>" (the thread identifiers the
// lines carry) and "moved <path>" (the stamped file). Entries carry fixed times from
// 2024-12-14 14:05:09.007 UTC on, one second apart, so that a reader in UTC sees known stamps.
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "ivra/file_system_helpers.h"
#include "ivra/log_target_default.h"
#include "platform/thread.h"
#include "zem/zem.h"

namespace {

constexpr std::uint64_t kFirstEntryMs = 1734185109007;

struct Entry {
  int level;
  const char16_t* context1;
  const char16_t* context2;
  const char16_t* context3;
  const char16_t* source;
  const char* tag1;
  const char* tag2;
  const char* message;
  // When set, the entry goes through the wide WriteEntry with this message (tags ignored).
  const char16_t* wideMessage = nullptr;
};

// Written by the main thread, then kWorkerEntries by a second thread, then kLateEntries.
const Entry kEntries[] = {
    {30, nullptr, nullptr, nullptr, u"OrvaneLumoInvokerUtilityHelper", nullptr, nullptr,
     "OrvaneLumoInvokerUtility : inside getLatestLumoApplication"},
    {10, u"ctx-a", u"ctx-b", u"ctx-c", u"Updater", "tag-1", "tag-2", "trace with every field"},
    {20, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr, "debug line"},
    {40, nullptr, nullptr, nullptr, u"Updater", "net", nullptr, "retrying in 5 s"},
    {50, nullptr, nullptr, nullptr, u"OrvaneLumoInvokerUtilityHelper", nullptr, nullptr,
     "OrvaneLumoInvokerUtility : get-latest failed with 5"},
    {60, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr, "fatal line"},
    // A token (header.payload): the line shows the warning text at WARN instead.
    {50, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr,
     "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl"},
    // ".eyJ" only in front of the first "eyJ": written unchanged, at its own level.
    {50, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr, "payload .eyJhello stays"},
};
const Entry kWorkerEntries[] = {
    {30, nullptr, nullptr, nullptr, u"Worker", nullptr, nullptr, "from the worker"},
    {50, nullptr, nullptr, nullptr, u"Worker", "cb", nullptr, "callback reported 5"},
};
const Entry kLateEntries[] = {
    {30, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr, "first line\nsecond line"},
    {30, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr, "a | b | c"},
    {30, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr,
     "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC, \xF0\x9F\x98\x80"},
    // An unpaired surrogate, through the wide form: a UTF-8 line carries U+FFFD in its place, a
    // UTF-16 line the unit itself.
    {30, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr, nullptr,
     u"lone \xD800 surrogate"},
    {70, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr, "level none"},
    {35, nullptr, nullptr, nullptr, u"Updater", nullptr, nullptr, "level 35"},
};

template <std::size_t N>
void Write(ivra::LogTargetDefault& target, const Entry (&entries)[N], std::uint64_t& timeMs) {
  for (const Entry& e : entries) {
    if (e.wideMessage != nullptr) {
      target.WriteEntry(e.level, e.context1, e.context2, e.context3, e.source,
                        static_cast<const char16_t*>(nullptr), nullptr, e.wideMessage, nullptr,
                        timeMs);
    } else {
      target.WriteEntry(e.level, e.context1, e.context2, e.context3, e.source, e.tag1, e.tag2,
                        e.message, nullptr, timeMs);
    }
    timeMs += 1000;
  }
}

// Every entry, the worker's from a thread of their own; returns the worker's thread id.
std::uint32_t WriteAll(ivra::LogTargetDefault& target) {
  std::uint64_t timeMs = kFirstEntryMs;
  Write(target, kEntries, timeMs);
  std::uint32_t workerId = 0;
  std::thread worker([&] {
    workerId = platform::CurrentThreadId();
    Write(target, kWorkerEntries, timeMs);
  });
  worker.join();
  Write(target, kLateEntries, timeMs);
  return workerId;
}

bool WriteFile(const std::u16string& folder, int encoding, std::uint32_t& workerId,
               std::u16string* movedAside) {
  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(encoding);
  target.SetThreshold(0);
  if (!target.SetLocation(u"orvanelumo.log", folder.c_str()) || !target.Open()) return false;
  workerId = WriteAll(target);
  if (movedAside != nullptr) *movedAside = target.MovedAsidePath();
  target.Close();
  return true;
}

// The framework's own road: ZEMLogMessage through service, Logger and registry, real times.
void WriteThroughFramework(const std::string& path) {
  _ZEMLogger* logger = ZEMFileLoggerNew(path.c_str(), 102400000u);
  _ZEMLoggingService* service = ZEMLoggingServiceGet(nullptr);
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease(reinterpret_cast<ZEMRefObject*>(logger));
  ZEMLogMessage(service, "OrvaneLumoInvokerUtilityHelper", ZEM_LEVEL_INFO, -1,
                "OrvaneLumoInvokerUtility : %s", "inside finalize.");
  ZEMLogMessage(service, "OrvaneLumoInvokerUtilityHelper", ZEM_LEVEL_ERROR, -1,
                "OrvaneLumoInvokerUtility : failed with %d", 5);
  ZEMLogMessage(service, "OrvaneLumoInvokerUtilityHelper", ZEM_LEVEL_ERROR, -1,
                "token %s", "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.");
  ZEMLoggingServiceFinalize(service);
  ZEMRelease(reinterpret_cast<ZEMRefObject*>(service));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  std::u16string folder;
  if (!ivra::Utf8ToWide(argv[1], folder)) return 2;

  // UTF-8 first; the UTF-16 target then finds a file without its mark and moves it aside.
  std::uint32_t workerId8 = 0;
  std::uint32_t workerId16 = 0;
  std::u16string movedAside;
  if (!WriteFile(folder, 0, workerId8, nullptr)) return 1;
  if (!WriteFile(folder, 1, workerId16, &movedAside) || movedAside.empty()) return 1;

  std::string moved;
  ivra::WideToUtf8(movedAside, moved);
  WriteThroughFramework(std::string(argv[1]) + "/zem.log");

  std::printf("threads %u %u %u\n", platform::CurrentThreadId(), workerId8, workerId16);
  std::printf("moved %s\n", moved.c_str());
  return 0;
}
