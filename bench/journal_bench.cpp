// ol_journal_bench: 16 threads logging as fast as they can to a journald of the bench's own,
// through LogTargetJournal, libsystemd's sd_journal_send and spdlog's systemd sink, with
// journald's socket queue (net.unix.max_dgram_qlen) at 10 and at 512. Per cell: lines/s, entries
// lost (sent minus found in the journal) and the p50/p99/max of one call. Needs root (a mount and
// a network namespace of its own, with a private /run) and Debian's systemd-journald.
// Usage: ol_journal_bench [--threads N] [--lines N per thread] [--queues 10,512] [--runs N]
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-journal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/systemd_sink.h>
#include <spdlog/spdlog.h>

#include "ivra/log_target_journal.h"

// Passed to posix_spawn so journald gets this process's environment.
extern char** environ;

namespace {

constexpr char kJournald[] = "/lib/systemd/systemd-journald";
// The message every sender sends: a realistic line's text.
constexpr char kMessage[] =
    "Download of update package 3 of 7 finished, 1048576 bytes, checksum verified";

// Monotonic time in ns, unaffected by wall-clock changes during a run.
std::uint64_t NowNs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + now.tv_nsec;
}

// One sender: `Make` is called once per run, the result once per line on any thread.
struct Sender {
  // Each worker thread calls `make` once per run, so every thread gets its own target, logger or
  // captured identifier.
  const char* name;
  std::function<std::function<void()>(const std::string& identifier, std::uint64_t* dropped)> make;
};

// Packs the variadic arguments into a va_list because WriteEntry takes a pointer to one.
void OursEntry(ivra::LogTargetJournal& target, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  target.WriteEntry(50, nullptr, nullptr, nullptr, u"Bench", "", "", format, &args, 0);
  va_end(args);
}

std::vector<Sender> Senders() {
  return {
      {"ours (LogTargetJournal)",
       [](const std::string& identifier, std::uint64_t* dropped) {
         // Held by shared_ptr so the target lives as long as the returned callable that captures
         // it.
         auto target = std::make_shared<ivra::LogTargetJournal>("Bench", identifier.c_str());
         target->SetThreshold(0);
         if (!target->Open()) std::fprintf(stderr, "the journal target did not open\n");
         // After every line the thread's slot receives the target's Dropped() value; the value
         // after the last line is what the run sums.
         return std::function<void()>([target, dropped] {
           OursEntry(*target, "%s", kMessage);
           *dropped = target->Dropped();
         });
       }},
      {"sd_journal_send",
       [](const std::string& identifier, std::uint64_t*) {
         // The identifier is captured by value; the factory's reference argument does not outlive
         // the call.
         return std::function<void()>([identifier] {
           sd_journal_send("MESSAGE=%s", kMessage, "PRIORITY=3", "SYSLOG_IDENTIFIER=%s",
                           identifier.c_str(), nullptr);
         });
       }},
      {"spdlog systemd_sink",
       [](const std::string& identifier, std::uint64_t*) {
         // The identifier passed to the sink is what `journalctl -t` filters on when the entries
         // are counted.
         auto sink = std::make_shared<spdlog::sinks::systemd_sink_mt>(identifier);
         auto logger = std::make_shared<spdlog::logger>("bench", sink);
         return std::function<void()>([logger] { logger->error("{}", kMessage); });
       }},
  };
}

// The journal's count of entries of `identifier`, once it stopped growing (journald done).
long CountInJournal(const std::string& identifier) {
  // Polls every 200 ms until three polls in a row return the previous count, e.g.
  // 100,120,120,120,120 stops at the fifth, or gives up after 600 polls. A failed popen or
  // unreadable output counts as 0.
  long last = -1;
  for (int stable = 0, i = 0; stable < 3 && i < 600; ++i) {
    const std::string command = "journalctl -D /run/log/journal -o cat --no-pager -t " +
                                identifier + " 2>/dev/null | wc -l";
    FILE* pipe = ::popen(command.c_str(), "r");
    long count = 0;
    if (pipe != nullptr) {
      if (std::fscanf(pipe, "%ld", &count) != 1) count = 0;
      ::pclose(pipe);
    }
    stable = count == last ? stable + 1 : 0;
    last = count;
    ::usleep(200000);
  }
  return last;
}

// Up to 100 checks 100 ms apart, about 10 s, for a socket to appear at `path`.
bool WaitForSocket(const char* path) {
  struct stat status;
  for (int i = 0; i < 100; ++i) {
    if (::stat(path, &status) == 0 && S_ISSOCK(status.st_mode)) return true;
    ::usleep(100000);
  }
  return false;
}

// In a child: the namespaces, the queue length, journald, then every sender `runs` times.
int RunQueue(int queue, int threads, int lines, int runs) {
  // A private network namespace gives this child its own net.unix.max_dgram_qlen, and recursive
  // private mounts keep the tmpfs on /run from reaching the host; journald thus starts with an
  // empty /run and a fresh socket.
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    std::fprintf(stderr, "namespaces refused (root needed): %s\n", std::strerror(errno));
    return 1;
  }
  struct stat dir;
  // Covers an existing persistent journal directory with an empty tmpfs, so runs neither read nor
  // add to the host's entries.
  if (::stat("/var/log/journal", &dir) == 0) {
    ::mount("tmpfs", "/var/log/journal", "tmpfs", 0, "mode=0755");
  }
  const std::string length = std::to_string(queue);
  // Failure here returns 1, and main then stops before the remaining queues.
  const int sysctl = ::open("/proc/sys/net/unix/max_dgram_qlen", O_WRONLY);
  if (sysctl < 0 || ::write(sysctl, length.data(), length.size()) < 0) return 1;
  ::close(sysctl);
  pid_t journald = 0;
  char* const journaldArgs[] = {const_cast<char*>(kJournald), nullptr};
  // journald's stdout and stderr go to /dev/null so they do not mix into the table.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (::posix_spawn(&journald, kJournald, &actions, nullptr, journaldArgs, environ) != 0) return 1;
  // Senders start only once journald's socket exists; sends before that could not reach it.
  if (!WaitForSocket("/run/systemd/journal/socket")) return 1;

  const std::vector<Sender> senders = Senders();
  for (int run = 0; run < runs; ++run) {
    for (std::size_t s = 0; s < senders.size(); ++s) {
      // Rotates the order per run: run 0 goes 0,1,2, run 1 goes 1,2,0, so no sender always runs
      // first.
      const Sender& sender = senders[(s + run) % senders.size()];
      // Unique per queue, run and slot, e.g. "bench-10-0-1", so the journal count takes only this
      // cell's entries.
      const std::string identifier = "bench-" + std::to_string(queue) + "-" +
                                     std::to_string(run) + "-" + std::to_string(s);
      std::vector<std::uint64_t> dropped(threads, 0);
      std::vector<std::vector<std::uint32_t>> latencies(threads);
      std::atomic<int> ready{0};
      std::atomic<bool> go{false};
      std::vector<std::thread> workers;
      for (int t = 0; t < threads; ++t) {
        // Each thread builds its callable before signalling ready, keeping setup out of the timed
        // span.
        workers.emplace_back([&, t] {
          std::function<void()> line = sender.make(identifier, &dropped[t]);
          auto& mine = latencies[t];
          mine.reserve(lines);
          ready.fetch_add(1);
          // Spins on `go` so every thread starts its lines at the same moment.
          while (!go.load()) {
          }
          for (int i = 0; i < lines; ++i) {
            const std::uint64_t start = NowNs();
            line();
            const std::uint64_t took = NowNs() - start;
            // Clamped to UINT32_MAX ns (about 4.3 s) so one call fits in 32 bits.
            mine.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(took, UINT32_MAX)));
          }
        });
      }
      // The start stamp is taken only after every thread is ready, just before release.
      while (ready.load() < threads) {
      }
      const std::uint64_t start = NowNs();
      go = true;
      for (auto& worker : workers) worker.join();
      // The span runs until the last thread joins, so lines/s is all threads' lines over the
      // slowest one's finish.
      const double seconds = (NowNs() - start) / 1e9;
      std::vector<std::uint32_t> all;
      for (auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
      std::sort(all.begin(), all.end());
      const long sent = static_cast<long>(threads) * lines;
      const long found = CountInJournal(identifier);
      std::uint64_t droppedSum = 0;
      for (auto d : dropped) droppedSum += d;
      // Percentiles index the sorted calls: with 16 threads of 5000 lines, p50 is entry 40000 and
      // p99 entry 79200; p50 and p99 print in µs, max in ms.
      std::printf("| %d | %d | %-24s | %9.0f | %6ld | %6llu | %8.1f | %9.1f | %8.1f |\n", threads,
                  queue, sender.name, sent / seconds, sent - found,
                  static_cast<unsigned long long>(droppedSum), all[all.size() / 2] / 1e3,
                  all[all.size() * 99 / 100] / 1e3, all.back() / 1e6);
      std::fflush(stdout);
    }
  }
  ::kill(journald, SIGTERM);
  ::waitpid(journald, nullptr, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 16, lines = 5000, runs = 1;
  std::vector<int> queues = {10, 512};
  // Options come as name-value pairs; unknown names are skipped and a trailing name without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--threads") threads = std::atoi(argv[i + 1]);
    if (option == "--lines") lines = std::atoi(argv[i + 1]);
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    if (option == "--queues") {
      queues.clear();
      // Reads the comma list, e.g. "10,512" gives 10 then 512, by jumping past each comma.
      for (const char* at = argv[i + 1]; *at != '\0';) {
        queues.push_back(std::atoi(at));
        at = std::strchr(at, ',') ? std::strchr(at, ',') + 1 : at + std::strlen(at);
      }
    }
  }
  if (::access(kJournald, X_OK) != 0) {
    std::fprintf(stderr, "%s is not installed\n", kJournald);
    return 1;
  }
  std::printf("| threads | queue | sender | lines/s | lost | dropped (told) | p50 us | p99 us |"
              " max ms |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  // Flushed before fork so a child does not inherit and print the header again from its buffer.
  std::fflush(stdout);
  for (int queue : queues) {
    // Each queue length runs in its own forked child, so its namespaces, sysctl and journald end
    // with it; a failing child makes main return 1.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(RunQueue(queue, threads, lines, runs));
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
