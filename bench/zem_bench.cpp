// Service framework figures through zem.h alone: the cost of a message its service's level drops
// (ns per entry per thread, 1 to 8 threads), and a soak of get/attach/log/release cycles beside a
// held service (descriptors, resident memory, the held service's ns per line as cycles go by).
//   ol_zem_bench filtered [--threads 1,4,8] [--entries N] [--reps N] [--with-other] [--plain]
//   ol_zem_bench soak [--cycles N] [--new-files] [--dir DIR]
// Linux: descriptors and memory are read from /proc/self.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zem/zem.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<int> ParseList(const char* text) {
  std::vector<int> values;
  for (const char* p = text; *p != '\0';) {
    values.push_back(std::atoi(p));
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return values;
}

std::string MakeDir(const char* given) {
  if (given != nullptr) return given;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/ol_zem_bench.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

_ZEMLoggingService* ServiceWithFile(const char* name, const std::string& path) {
  _ZEMLoggingService* service = ZEMLoggingServiceGet(name);
  _ZEMLogger* logger = ZEMFileLoggerNew(path.c_str(), 0);
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease(logger);
  return service;
}

// Each of `threads` threads logs `entries` debug messages through one service whose level is
// error; the figure of a thread is its time over its entries. Median over threads and runs.
// --plain: a message without values ("filtered entry"), which needs no formatting even where the
// level is decided after it.
double FilteredNs(_ZEMLoggingService* service, int threads, int entries, int reps, bool plain) {
  std::vector<double> perEntry;
  for (int rep = 0; rep < reps; ++rep) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> figures(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) {
        }
        const Clock::time_point start = Clock::now();
        if (plain) {
          for (int i = 0; i < entries; ++i) {
            ZEMLogMessage(service, "Bench", ZEM_LEVEL_DEBUG, 0, "filtered entry");
          }
        } else {
          for (int i = 0; i < entries; ++i) {
            ZEMLogMessage(service, "Bench", ZEM_LEVEL_DEBUG, 0, "filtered %d", i);
          }
        }
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        figures[static_cast<std::size_t>(t)] = took.count() / entries;
      });
    }
    while (ready.load() < threads) std::this_thread::yield();
    go.store(true, std::memory_order_release);
    for (std::thread& thread : pool) thread.join();
    perEntry.insert(perEntry.end(), figures.begin(), figures.end());
  }
  return Median(perEntry);
}

int Filtered(int argc, char** argv) {
  std::vector<int> threadCounts = {1, 4, 8};
  int entries = 2000000;
  int reps = 7;
  bool withOther = false;
  bool plain = false;
  const char* dirArg = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--with-other") == 0) withOther = true;
    if (std::strcmp(argv[i], "--plain") == 0) plain = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--threads") == 0) threadCounts = ParseList(argv[++i]);
    else if (std::strcmp(argv[i], "--entries") == 0) entries = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--dir") == 0) dirArg = argv[++i];
  }
  const std::string dir = MakeDir(dirArg);
  // --with-other: another service of the same logger name that writes everything, which must
  // not make the filtered service's messages dearer (before each service had a level of its own,
  // it had them written).
  _ZEMLoggingService* other = withOther ? ServiceWithFile("other", dir + "/other.log") : nullptr;
  _ZEMLoggingService* service = ServiceWithFile("filtered", dir + "/filtered.log");
  ZEMLoggingServiceSetLevel(service, ZEM_LEVEL_ERROR);
  std::printf("filtered entry (debug through a service at error%s%s), median ns per entry per "
              "thread\n",
              plain ? ", no values" : "", withOther ? ", another service writing all" : "");
  std::printf("%8s %10s\n", "threads", "ns");
  for (int threads : threadCounts) {
    std::printf("%8d %10.1f\n", threads, FilteredNs(service, threads, entries, reps, plain));
    std::fflush(stdout);
  }
  ZEMRelease(service);
  if (other != nullptr) ZEMRelease(other);
  std::string unused = dir + "/filtered.log";
  ::unlink(unused.c_str());
  unused = dir + "/other.log";
  ::unlink(unused.c_str());
  if (dirArg == nullptr) ::rmdir(dir.c_str());
  return 0;
}

long OpenDescriptors() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  long n = 0;
  while (::readdir(fds) != nullptr) ++n;
  ::closedir(fds);
  return n - 3;  // ".", ".." and the directory's own descriptor
}

long ResidentKiB() {
  long pages = 0;
  long resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The held service's cost of one written line: median of 5 runs of 2,000 lines.
double HeldLineNs(_ZEMLoggingService* held) {
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 2000; ++i) ZEMLogMessage(held, "Held", ZEM_LEVEL_INFO, 0, "held %d", i);
    const std::chrono::duration<double, std::nano> took = Clock::now() - start;
    runs.push_back(took.count() / 2000);
  }
  return Median(runs);
}

int Soak(int argc, char** argv) {
  long cycles = 100000;
  bool newFiles = false;
  const char* dirArg = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--new-files") == 0) newFiles = true;
    if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) cycles = std::atol(argv[++i]);
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dirArg = argv[++i];
  }
  const std::string dir = MakeDir(dirArg);
  _ZEMLoggingService* held = ServiceWithFile("held", dir + "/held.log");
  std::printf("soak: get/attach/log/release cycles beside a held service, %s\n",
              newFiles ? "a new file per cycle" : "one file");
  std::printf("%8s %6s %10s %14s\n", "cycle", "fds", "RSS KiB", "held ns/line");
  const Clock::time_point start = Clock::now();
  for (long cycle = 0; cycle <= cycles; ++cycle) {
    if (cycle == 0 || cycle == 1000 || cycle == 10000 || cycle == 100000 || cycle == cycles) {
      std::printf("%8ld %6ld %10ld %14.0f\n", cycle, OpenDescriptors(), ResidentKiB(),
                  HeldLineNs(held));
      std::fflush(stdout);
      if (cycle == cycles) break;
    }
    const std::string path =
        dir + (newFiles ? "/cycle-" + std::to_string(cycle) + ".log" : "/cycle.log");
    _ZEMLoggingService* service = ServiceWithFile("cycle", path);
    ZEMLogMessage(service, "Cycle", ZEM_LEVEL_INFO, 0, "cycle %ld", cycle);
    ZEMRelease(service);
    if (newFiles) ::unlink(path.c_str());
  }
  const std::chrono::duration<double> took = Clock::now() - start;
  std::printf("%ld cycles in %.1f s\n", cycles, took.count());
  ZEMRelease(held);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "filtered") == 0) return Filtered(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "soak") == 0) return Soak(argc, argv);
  std::fprintf(stderr,
               "usage: ol_zem_bench filtered [--threads 1,4,8] [--entries N] [--reps N] [--dir D]\n"
               "       ol_zem_bench soak [--cycles N] [--new-files] [--dir D]\n");
  return 2;
}
