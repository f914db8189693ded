// One cell of the table: child writers started behind a barrier, timed, and their file checked.
#include "cell_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include "bench_line.h"

namespace bench {
namespace {

// Descriptors a writer child finds open: readiness (write one byte), start (read until end of
// file), result (write one WriterReport).
constexpr int kReadyFd = 3;
constexpr int kStartFd = 4;
constexpr int kResultFd = 5;

struct WriterReport {
  std::int64_t start_ns;
  std::int64_t end_ns;
  std::int64_t waits;    // voluntary context switches during the lines
  std::int64_t preempts; // involuntary context switches during the lines
  std::int64_t cpu_ns;   // processor time (user and system) during the lines
  std::int32_t status;   // 0: all lines written
  std::int32_t pid;
};

// The calling process's voluntary and involuntary context switches and processor time so far.
void Usage(std::int64_t* voluntary, std::int64_t* involuntary, std::int64_t* cpu_ns) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  *voluntary = usage.ru_nvcsw;
  *involuntary = usage.ru_nivcsw;
  *cpu_ns = (static_cast<std::int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) *
                1000000000 +
            (static_cast<std::int64_t>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void MoveFd(int from, int to) {
  if (from != to) ::dup2(from, to);  // dup2 leaves the new descriptor inheritable
}

}  // namespace

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string SelfPath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

__attribute__((noinline)) void WriteLines(RowWriter& writer, std::uint64_t lines) {
  for (std::uint64_t i = 0; i < lines; ++i) writer.Write();
}

int RunWriter(const std::string& row_id, const std::string& path, std::uint64_t lines, bool solo) {
  const RowInfo* row = FindRow(row_id);
  std::unique_ptr<RowWriter> writer = row ? row->make() : nullptr;
  const bool opened = writer && writer->Open(path);
  if (!solo) {
    const char ready = opened ? 'R' : 'E';
    WriteAll(kReadyFd, &ready, 1);
    ::close(kReadyFd);
    if (!opened) return 1;
    char byte;
    while (::read(kStartFd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(kStartFd);
  } else if (!opened) {
    std::fprintf(stderr, "cannot open row %s on %s\n", row_id.c_str(), path.c_str());
    return 1;
  }
  WriterReport report{};
  report.pid = static_cast<std::int32_t>(::getpid());
  std::int64_t waits_before = 0, preempts_before = 0, cpu_before = 0;
  Usage(&waits_before, &preempts_before, &cpu_before);
  report.start_ns = MonotonicNs();
  WriteLines(*writer, lines);
  report.end_ns = MonotonicNs();
  Usage(&report.waits, &report.preempts, &report.cpu_ns);
  report.waits -= waits_before;
  report.preempts -= preempts_before;
  report.cpu_ns -= cpu_before;
  writer->Close();
  writer.reset();
  if (solo) {
    std::printf("%s: %llu lines, %.0f ns/line\n", row_id.c_str(),
                static_cast<unsigned long long>(lines),
                static_cast<double>(report.end_ns - report.start_ns) /
                    static_cast<double>(lines ? lines : 1));
  } else {
    WriteAll(kResultFd, &report, sizeof report);
  }
  return 0;
}

CellResult RunCell(const std::string& self, const RowInfo& row, int procs, std::uint64_t lines,
                   const std::string& path) {
  CellResult result;
  ::unlink(path.c_str());
  int ready[2], start[2], report[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(start, O_CLOEXEC) != 0 ||
      ::pipe2(report, O_CLOEXEC) != 0) {
    result.error = "pipe failed";
    return result;
  }
  const std::string lines_text = std::to_string(lines);
  std::vector<pid_t> children;
  for (int i = 0; i < procs; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Park the three ends above the fixed numbers first, so that moving one cannot overwrite
      // another that happens to sit on 3, 4 or 5.
      const int r = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
      const int s = ::fcntl(start[0], F_DUPFD_CLOEXEC, 10);
      const int o = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
      MoveFd(r, kReadyFd);
      MoveFd(s, kStartFd);
      MoveFd(o, kResultFd);
      const char* argv[] = {self.c_str(), "--child", row.id, path.c_str(), lines_text.c_str(),
                            nullptr};
      ::execv(self.c_str(), const_cast<char* const*>(argv));
      ::_exit(127);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(start[0]);
  ::close(report[1]);

  int answered = 0;
  bool open_failed = false;
  char byte;
  while (answered < procs) {
    const ssize_t n = ::read(ready[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer has answered or died
    ++answered;
    if (byte != 'R') open_failed = true;
  }
  ::close(ready[0]);
  ::close(start[1]);  // the barrier: every waiting writer's read ends now

  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  int reports = 0;
  std::int64_t waits = 0, preempts = 0, cpu_ns = 0;
  WriterReport r{};
  while (ReadAll(report[0], &r, sizeof r)) {
    if (r.status == 0) ++reports;
    waits += r.waits;
    preempts += r.preempts;
    cpu_ns += r.cpu_ns;
    first = std::min(first, r.start_ns);
    last = std::max(last, r.end_ns);
  }
  ::close(report[0]);
  int failed_children = 0;
  for (pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_children;
  }

  result.lines = lines * static_cast<std::uint64_t>(procs);
  if (static_cast<int>(children.size()) != procs || open_failed || failed_children > 0 ||
      reports != procs) {
    result.error = "writer failed (" + std::to_string(reports) + " of " + std::to_string(procs) +
                   " reported)";
  } else {
    result.elapsed_ns = static_cast<double>(last - first);
    result.waits_per_line = static_cast<double>(waits) / static_cast<double>(result.lines);
    result.preempts_per_line = static_cast<double>(preempts) / static_cast<double>(result.lines);
    result.cpu_ns_per_line = static_cast<double>(cpu_ns) / static_cast<double>(result.lines);
    std::uint64_t changes = 0;
    result.ok = CheckLogFile(path, result.lines, &result.error, &result.bytes, &changes);
    result.handoffs_per_line = static_cast<double>(changes) / static_cast<double>(result.lines);
  }
  ::unlink(path.c_str());
  ::unlink((path + ".lock").c_str());
  return result;
}

}  // namespace bench
