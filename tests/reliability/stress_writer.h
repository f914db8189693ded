// The writer processes of the stress and crash tests, and the numbers they run with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace ivra {
class LogTargetDefault;
}

namespace reliability {

// One entry of level 50 from the component "Stress", formatted, stamped `timeMs` (0: now).
void WriteTarget(ivra::LogTargetDefault& target, std::uint64_t timeMs, const char* format, ...);

// Processes and lines per process of the big runs: 8 x 100,000 natively, 6 x 20,000 under Wine
// (every call into Wine's server costs far more; still enough to reach the size limit). The lines
// are divided by testsupport::RepeatDivisor(), and StressMessage makes each line as much longer,
// so that the bytes written, and with them every pass over the size limit, stay the same.
// OL_STRESS_PROCESSES and OL_STRESS_LINES override both.
int StressProcesses();
std::int64_t StressLines();

// Starts a writer process. `mode` "zem": the full stack (ZEMFileLoggerNew, ZEMLoggingServiceGet,
// ZEMLoggingServiceAddLogger, ZEMLogMessage). `mode` "target": an ivra::LogTargetDefault of its
// own, each entry stamped `stepMs` later than the one before, so that the hourly size check runs
// as the lines go. The writer waits for the file `go` before it opens the log, makes the file
// "<go>.opened<id>" once the log is open (its size checked: an Open empties a log over the limit),
// writes lines 0..lines-1 of StressMessage(id, ...), then meets the other writers: it makes the file
// "<go>.done<id>" and waits until `writers` such files exist. Then it writes one more line,
// number `lines`, in a way that runs no size check (target mode: through a second target on the
// real clock, opened at the start). So every writer's last line must be in the file. At the end
// it leaves its hand-over counts for ReadHandOverCounts.
// `pauseEvery` > 0: the writer sleeps 1 ms after every so many lines (a long, slow run).
testsupport::ChildProcess StartWriter(const std::string& mode, const std::string& folder,
                                      const std::string& fileName, int id, std::int64_t lines,
                                      const std::string& go, int writers, int encoding = 0,
                                      std::int64_t stepMs = 0, int pauseEvery = 0);

// The hand-over counts (platform::NamedMutexHandle::Counts) that the writers started with `go`
// left when they ended: lines handed to an owner, and lines appended for others, summed.
struct HandOverTotals {
  std::int64_t handedOver = 0;
  std::int64_t appendedForOthers = 0;
  int writers = 0;
};
HandOverTotals ReadHandOverCounts(const std::string& go);

// Fills a file with whole lines of writer `id` until it holds at least `bytes` bytes, with the mark
// of the encoding (0 UTF-8, 1 UTF-16). Returns the number of lines.
std::int64_t PrefillLog(const std::string& path, int id, std::int64_t bytes, int encoding = 0);

// Waits up to `ms` milliseconds for a file to appear.
bool WaitForFile(const std::string& path, int ms = 60000);

// A name for a log file that no other test uses; "ol-" makes scripts/test remove its mutex.
std::string UniqueLogName(const std::string& tag);

}  // namespace reliability
