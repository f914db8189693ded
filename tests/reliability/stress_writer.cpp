// The writer processes of the stress and crash tests.
#include "stress_writer.h"

#include <cstdarg>
#include <cstdlib>

#include "ivra/log_target_default.h"
#include "log_check.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "zem/zem.h"
#include "zem_file_logger.h"
#include "zem_logging_service.h"

namespace reliability {

namespace {

// An unset or empty variable gives the fallback. So does a zero, negative or non-numeric value,
// since atoll returns 0 for "abc". "12x" gives 12.
std::int64_t EnvNumber(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const long long value = std::atoll(text);
  return value > 0 ? value : fallback;
}

}  // namespace

// The va_list is handed on by address and only ended after WriteEntry returns, since the arguments
// must stay valid during the call.
void WriteTarget(ivra::LogTargetDefault& target, std::uint64_t timeMs, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  target.WriteEntry(50, nullptr, nullptr, nullptr, u"Stress", nullptr, nullptr, format, &args,
                    timeMs);
  va_end(args);
}

#ifdef _WIN32
constexpr int kDefaultProcesses = 6;
constexpr std::int64_t kDefaultLines = 20000;
#else
constexpr int kDefaultProcesses = 8;
constexpr std::int64_t kDefaultLines = 100000;
#endif

int StressProcesses() {
  return static_cast<int>(EnvNumber("OL_STRESS_PROCESSES", kDefaultProcesses));
}
std::int64_t StressLines() {
  // Only the default is divided by RepeatDivisor; a value from OL_STRESS_LINES is used as it is.
  return EnvNumber("OL_STRESS_LINES", kDefaultLines / testsupport::RepeatDivisor());
}

testsupport::ChildProcess StartWriter(const std::string& mode, const std::string& folder,
                                      const std::string& fileName, int id, std::int64_t lines,
                                      const std::string& go, int writers, int encoding,
                                      std::int64_t stepMs, int pauseEvery) {
  // The order here, with encoding and step before writers, must match the indices that
  // stress_writer reads (6 to 9), not the order of this function's parameters.
  return testsupport::StartChild(
      "stress_writer",
      {mode, folder, fileName, std::to_string(id), std::to_string(lines), go,
       std::to_string(encoding), std::to_string(stepMs), std::to_string(writers),
       std::to_string(pauseEvery)});
}

namespace {

// Says this writer is done and waits (up to two minutes) until all are.
bool MeetTheOthers(const std::string& go, int id, int writers) {
  // This writer's own done file is counted too, so `writers` must include every writer that will
  // ever start. The wait polls 120000 times with a 1 ms sleep each, and false means the others
  // never all arrived.
  testsupport::WriteFile(go + ".done" + std::to_string(id), "");
  const std::string folder = go.substr(0, go.find_last_of(testsupport::Sep()));
  const std::string prefix = go.substr(folder.size() + 1) + ".done";
  for (int i = 0; i < 120000; ++i) {
    int done = 0;
    for (const std::string& name : testsupport::ListDir(folder)) {
      if (name.compare(0, prefix.size(), prefix) == 0) ++done;
    }
    if (done >= writers) return true;
    platform::SleepMs(1);
  }
  return false;
}

// Leaves this process's hand-over counts in "<go>.counts<id>" for ReadHandOverCounts.
void LeaveHandOverCounts(const std::string& go, int id) {
  // Two numbers separated by one blank: the format ReadHandOverCounts splits on.
  const platform::NamedMutexHandle::HandOverCounts counts = platform::NamedMutexHandle::Counts();
  testsupport::WriteFile(go + ".counts" + std::to_string(id),
                         std::to_string(counts.handedOver) + " " +
                             std::to_string(counts.appendedForOthers));
}

}  // namespace

HandOverTotals ReadHandOverCounts(const std::string& go) {
  HandOverTotals totals;
  const std::string folder = go.substr(0, go.find_last_of(testsupport::Sep()));
  const std::string prefix = go.substr(folder.size() + 1) + ".counts";
  // Sums every "<go>.counts…" file in the folder. A file without a blank is passed over, and a
  // non-numeric part makes stoll throw.
  for (const std::string& name : testsupport::ListDir(folder)) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string text = testsupport::ReadFile(folder + testsupport::Sep() + name);
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) continue;
    totals.handedOver += std::stoll(text.substr(0, blank));
    totals.appendedForOthers += std::stoll(text.substr(blank + 1));
    ++totals.writers;
  }
  return totals;
}

// Writes the mark, then whole lines until the byte count (mark included, two bytes per character
// in UTF-16) reaches `bytes`, so it may exceed it by up to one line. Returns the number of lines,
// which are numbered 0..seq-1.
std::int64_t PrefillLog(const std::string& path, int id, std::int64_t bytes, int encoding) {
  std::string text = encoding == 0 ? "\xEF\xBB\xBF" : "\xFF\xFE";
  std::int64_t seq = 0;
  while (static_cast<std::int64_t>(text.size()) < bytes) {
    const std::string line = "12/14/24 14:05:09:007 | [ERROR] |  |  |  | Stress |  |  | 1 | " +
                             StressMessage(id, seq++) + "\r\n";
    if (encoding == 0) {
      text += line;
    } else {
      // The lines are ASCII, so a zero byte after each character makes UTF-16LE.
      for (char c : line) {
        text.push_back(c);
        text.push_back('\0');
      }
    }
  }
  testsupport::WriteFile(path, text);
  return seq;
}

bool WaitForFile(const std::string& path, int ms) {
  // Polls once a millisecond and checks again at the end, so a file that appears during the last
  // sleep still counts.
  for (int i = 0; i < ms && !testsupport::Exists(path); ++i) platform::SleepMs(1);
  return testsupport::Exists(path);
}

std::string UniqueLogName(const std::string& tag) {
  // The counter keeps two names from one process distinct within the same millisecond.
  static int counter = 0;
  return "ol-" + tag + "-" + std::to_string(platform::NowMs()) + "-" +
         std::to_string(++counter) + ".log";
}

}  // namespace reliability

// args: mode, folder, file name, id, lines, go file, encoding, step in ms, writers, pause every.
OL_CHILD(stress_writer) {
  const std::string& mode = args.at(0);
  const std::string& folder = args.at(1);
  const std::string& name = args.at(2);
  const int id = std::stoi(args.at(3));
  const std::int64_t lines = std::stoll(args.at(4));
  const int encoding = std::stoi(args.at(6));
  const std::int64_t stepMs = std::stoll(args.at(7));
  const int writers = std::stoi(args.at(8));
  const int pauseEvery = std::stoi(args.at(9));
  // With pauseEvery 100, it sleeps 1 ms after seq 99, 199, and so on. Zero or less never pauses.
  auto pause = [pauseEvery](std::int64_t seq) {
    if (pauseEvery > 0 && seq % pauseEvery == pauseEvery - 1) platform::SleepMs(1);
  };
  // Each exit code marks a stage: 2 means no go file, 3 means SetLocation failed, 4 means Open
  // failed and 5 means the others never finished.
  if (!reliability::WaitForFile(args.at(5))) return 2;

  if (mode == "zem") {
    const std::string path = folder + testsupport::Sep() + name;
    _ZEMLogger* logger = ZEMFileLoggerNew(path.c_str(), 102400000);
    _ZEMLoggingService* service = ZEMLoggingServiceGet(nullptr);
    ZEMLoggingServiceAddLogger(service, logger);
    ZEMRelease(logger);
    // The test waits for these opened files before starting late writers.
    testsupport::WriteFile(args.at(5) + ".opened" + std::to_string(id), "");
    for (std::int64_t seq = 0; seq < lines; ++seq) {
      ZEMLogMessage(service, reliability::kStressComponent, ZEM_LEVEL_ERROR, -1, "%s",
                    reliability::StressMessage(id, seq).c_str());
      pause(seq);
    }
    // Line `lines` is written only once all writers are done, so the test expects lines + 1 lines
    // per writer.
    if (!reliability::MeetTheOthers(args.at(5), id, writers)) return 5;
    ZEMLogMessage(service, reliability::kStressComponent, ZEM_LEVEL_ERROR, -1, "%s",
                  reliability::StressMessage(id, lines).c_str());
    ZEMLoggingServiceFinalize(service);
    ZEMRelease(service);
    // The counts are left after Finalize, so they cover every line this process wrote.
    reliability::LeaveHandOverCounts(args.at(5), id);
    return 0;
  }

  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(encoding);
  const std::u16string wideName = testsupport::Utf16(name);
  if (!target.SetLocation(wideName.c_str(), testsupport::Utf16(folder).c_str())) return 3;
  target.SetThreshold(0);
  if (!target.Open()) return 4;
  // A second target is used only for the final line. It is opened before the loop and left at its
  // default threshold and encoding setup.
  ivra::LogTargetDefault last("ZEM");
  last.SetEncoding(encoding);
  if (!last.SetLocation(wideName.c_str(), testsupport::Utf16(folder).c_str())) return 3;
  if (!last.Open()) return 4;
  testsupport::WriteFile(args.at(5) + ".opened" + std::to_string(id), "");
  // A clock of the writer's own, starting now, so that the first check comes an hour of log time
  // after the Open.
  std::uint64_t timeMs = platform::NowMs();
  // With stepMs 36000, 100 lines advance the clock by 3,600,000 ms, one hour.
  for (std::int64_t seq = 0; seq < lines; ++seq) {
    timeMs += static_cast<std::uint64_t>(stepMs);
    // A step of 0 passes 0 as the time instead of the advanced clock.
    reliability::WriteTarget(target, stepMs > 0 ? timeMs : 0, "%s",
                             reliability::StressMessage(id, seq).c_str());
    pause(seq);
  }
  if (!reliability::MeetTheOthers(args.at(5), id, writers)) return 5;
  // This final line is written after all writers met, so no writer's loop can still empty the file
  // before it lands.
  reliability::WriteTarget(last, 0, "%s", reliability::StressMessage(id, lines).c_str());
  target.Close();
  last.Close();
  reliability::LeaveHandOverCounts(args.at(5), id);
  return 0;
}
