// LogTargetJournal and ZEMJournalLoggerNew against Debian's own systemd-journald, run in a private
// mount namespace with a /run of its own; the entries are read back with journalctl.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ivra/line_format.h"
#include "ivra/log_target_journal.h"
#include "ivra/log_target_registry.h"
#include "ivra/logger.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "test_support.h"
#include "zem/zem.h"

extern char** environ;

namespace {

using testsupport::TempDirTest;

constexpr char kJournald[] = "/lib/systemd/systemd-journald";
constexpr char kIdentifier[] = "ol-journal-test";
constexpr char kZemIdentifier[] = "ol-journal-zem";
constexpr char kSyslogIdentifier[] = "ol-journal-syslog";
constexpr char kStopIdentifier[] = "ol-journal-stop";
constexpr char kLargeIdentifier[] = "ol-journal-large";
constexpr int kSkip = 77;
constexpr int kThreads = 4;
constexpr int kPerThread = 50;
// With journald stopped: far more entries than its queue holds, then some after it goes on.
constexpr int kStoppedPerThread = 2000;
constexpr int kAfterStop = 10;
// Larger than one datagram may be (the socket's send buffer, about 200 KB): sent as a memfd.
constexpr std::size_t kLargeSize = 300000;
// 2026-12-15 10:20:30.456 UTC, written with the process in UTC.
constexpr std::uint64_t kFixedTimeMs = 1797330030456;

TEST(LogTargetJournalTest, PriorityFollowsTheLevelAsSyslogNamesIt) {
  struct Case {
    int level;
    int priority;
  } cases[] = {{0, 7}, {10, 7}, {20, 7}, {29, 7}, {30, 6}, {40, 4},
               {50, 3}, {60, 2}, {70, 2}, {1000, 2}, {-5, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(ivra::LogTargetJournal::Priority(c.level), c.priority);
  }
}

TEST(LogTargetJournalTest, ALongMessageIsCutAtACharacter) {
  struct Case {
    const char* text;
    std::size_t limit;
    std::size_t want;
  } cases[] = {
      {"abcdef", 10, 6},                    // short enough: whole
      {"abcdef", 3, 3},                     // one-byte characters
      {"a\xc3\xa9" "b", 2, 1},                 // inside a two-byte character
      {"a\xc3\xa9" "b", 3, 3},                 // just after it
      {"\xe2\x80\xa6\xe2\x80\xa6", 5, 3},   // inside a three-byte one
      {"ab\xf0\x9f\x98\x80", 5, 2},         // inside a four-byte one
      {"a\x80\x80\x80\x80\x80", 4, 4},       // not UTF-8: at the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ivra::LogTargetJournal::CutLength(c.text, c.limit), c.want);
  }
}

// Writes `text` to the file `path` (the child's report to its parent).
void Report(const std::string& path, const std::string& text) {
  testsupport::WriteFile(path, text);
}

bool WaitForSocket(const char* path, int tenths) {
  struct stat status;
  for (int i = 0; i < tenths; ++i) {
    if (::stat(path, &status) == 0 && S_ISSOCK(status.st_mode)) return true;
    ::usleep(100000);
  }
  return false;
}

// journalctl's JSON lines for `identifier`, read until at least `want` are there (10 s at most).
std::string ReadJournal(const char* identifier, std::size_t want) {
  std::string output;
  for (int attempt = 0; attempt < 100; ++attempt) {
    output.clear();
    const std::string command = std::string("journalctl -D /run/log/journal -o json --all --no-pager -t ") +
                                identifier + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    std::size_t lines = 0;
    for (char c : output) lines += c == '\n';
    if (lines >= want) break;
    ::usleep(100000);
  }
  return output;
}

// Ends the child (step 19, the reason in <folder>/hang) when it is not stopped within 60 s: a call
// that hangs while journald is stopped. journald is killed first, so that nothing waits for it.
class Watchdog {
 public:
  Watchdog(const std::string& folder, pid_t journald)
      : thread_([this, folder, journald] {
          for (int i = 0; i < 600 && !stopped_.load(); ++i) ::usleep(100000);
          if (stopped_.load()) return;
          Report(folder + "/hang", "logging with journald stopped did not return in 60 s");
          ::kill(journald, SIGKILL);
          ::_exit(19);
        }) {}
  ~Watchdog() { Stop(); }
  void Stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// A private mount namespace with a /run of its own, and a network namespace of its own whose
// datagram queue length (net.unix.max_dgram_qlen: the sockets bound there take it) is
// `queueLength`, the same on every machine. Empty when made; else the reason (a reason to skip).
std::string MakePrivateRun(int queueLength) {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    return std::string("unshare(CLONE_NEWNS | CLONE_NEWNET) refused: ") + std::strerror(errno);
  }
  // Private first: nothing mounted here may reach the machine's own mount table.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    return std::string("mounting a private /run refused: ") + std::strerror(errno);
  }
  const std::string length = std::to_string(queueLength);
  const int sysctl = ::open("/proc/sys/net/unix/max_dgram_qlen", O_WRONLY | O_CLOEXEC);
  const bool set = sysctl >= 0 && ::write(sysctl, length.data(), length.size()) ==
                                      static_cast<ssize_t>(length.size());
  if (sysctl >= 0) ::close(sysctl);
  if (!set) return std::string("net.unix.max_dgram_qlen not writable: ") + std::strerror(errno);
  return {};
}

// A journal of the test's own: in a private /run (MakePrivateRun), a datagram socket bound where
// journald's would be.
// The test reads the entries itself, so it decides when the "journald" reads and when it stops.
class FakeJournal {
 public:
  // Empty when made; else the reason it could not be (a reason to skip).
  std::string Make(int queueLength) {
    const std::string why = MakePrivateRun(queueLength);
    if (!why.empty()) return why;
    ::mkdir("/run/systemd", 0755);
    ::mkdir("/run/systemd/journal", 0755);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/systemd/journal/socket");
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return std::string("binding the journal's socket failed: ") + std::strerror(errno);
    }
    return {};
  }
  ~FakeJournal() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The next entry's fields (name to value; the names in the order sent, joined by ' ', under
  // ""), waiting for it up to `timeoutMs`; empty when none came.
  std::map<std::string, std::string> Read(int timeoutMs = 10000) {
    std::map<std::string, std::string> fields;
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, timeoutMs) != 1) return fields;
    std::string datagram(1 << 18, '\0');
    const ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), 0);
    if (n <= 0) return fields;
    datagram.resize(static_cast<std::size_t>(n));
    std::string order;
    for (std::size_t at = 0; at < datagram.size();) {
      const std::size_t end = datagram.find('\n', at);
      if (end == std::string::npos) break;
      const std::size_t equals = datagram.find('=', at);
      if (equals == std::string::npos || equals > end) break;  // no binary values here
      const std::string name = datagram.substr(at, equals - at);
      fields[name] = datagram.substr(equals + 1, end - equals - 1);
      order += (order.empty() ? "" : " ") + name;
      at = end + 1;
    }
    fields[""] = order;
    return fields;
  }

 private:
  int fd_ = -1;
};

// Runs `body(journal, target)` with a journal of the test's own (queue length 10) and a journal
// target opened on it; its result is the child's. Skips, with the reason in <folder>/skip, where
// the journal cannot be made.
template <typename Body>
int WithFakeJournal(const std::string& folder, Body body) {
  FakeJournal journal;
  const std::string why = journal.Make(10);
  if (!why.empty()) {
    Report(folder + "/skip", why);
    return kSkip;
  }
  ivra::LogTargetJournal target("FakeTest", kIdentifier);
  if (!target.Open()) return 10;
  return body(journal, target);
}

// Logs `count` entries through `target` on a thread of its own.
std::thread LogOnThread(ivra::LogTargetJournal& target, int count) {
  return std::thread([&target, count] {
    for (int i = 0; i < count; ++i) {
      target.WriteEntry(30, nullptr, nullptr, nullptr, u"Pacing", "", nullptr, "entry", nullptr, 0);
    }
  });
}

// The fields sent for empty texts: none (an empty context or tag is no field), TID always.
OL_CHILD(journal_fake_fields) {
  return WithFakeJournal(args.at(0), [&](FakeJournal& journal, ivra::LogTargetJournal& target) {
    target.WriteEntry(30, u"", nullptr, u"third", u"Fields", "", nullptr, "message", nullptr, 0);
    target.WriteEntry(30, nullptr, u"", nullptr, u"", nullptr, "", "message", nullptr, 0);
    std::string names;
    for (int i = 0; i < 2; ++i) {
      auto fields = journal.Read();
      names += fields[""] + "\n";
      if (fields["TID"] != std::to_string(platform::CurrentThreadId())) return 11;
    }
    Report(args.at(0) + "/names", names);
    return 0;
  });
}

// A reader that pauses far longer than a send may wait at once (journald on a loaded machine),
// then reads again: nothing is lost. Then one that reads nothing for longer than the stall
// bound: entries are dropped, and once it reads again later entries wait for it again rather
// than being dropped at once. Writes "<dropped after the pause> <after the stall> <entries the
// stall left queued> <dropped while it read again>".
OL_CHILD(journal_fake_pacing) {
  return WithFakeJournal(args.at(0), [&](FakeJournal& journal, ivra::LogTargetJournal& target) {
    constexpr int kBurst = 100;
    std::string report;

    // A pause of a second: journald was seen to pause up to 0.77 s while alive.
    {
      std::thread writer = LogOnThread(target, kBurst);
      ::usleep(1000000);  // the reader's pause: the case itself, not a wait for an event
      for (int i = 0; i < kBurst && !journal.Read().empty(); ++i) {
      }
      writer.join();
      report += std::to_string(target.Dropped()) + " ";
    }
    // A stall: the queue full and no reading past the bound; the writer's calls still return.
    std::uint64_t before = target.Dropped();
    {
      LogOnThread(target, kBurst).join();
      report += std::to_string(target.Dropped() - before) + " ";
    }
    // The reader goes on, slower than the writer: the writer is paced again, not dropped.
    int drained = 0;
    while (!journal.Read(0).empty()) ++drained;
    report += std::to_string(drained) + " ";
    before = target.Dropped();
    {
      std::thread writer = LogOnThread(target, kBurst);
      for (int i = 0; i < kBurst && !journal.Read().empty(); ++i) {
        // A slow reader, with one pause longer than a look at a stuck journal waits.
        ::usleep(i == kBurst / 2 ? 500000 : 2000);
      }
      writer.join();
      report += std::to_string(target.Dropped() - before);
    }
    Report(args.at(0) + "/dropped", report);
    return 0;
  });
}

// A message of 1 MiB of two- and one-byte characters, longer than any datagram: sent whole.
std::string WholeMessage() {
  std::string text = "whole 1MiB";  // and 174,761 times six bytes
  while (text.size() < (1u << 20)) text += "\xc3\xa9t\xc3\xa9 ";
  return text;
}

// In the child: a mount namespace with its own /run (and, for the syslog part, its own /dev),
// journald started there, entries logged through the target, the Logger and the C entry points,
// an entry larger than a datagram, entries logged while journald is stopped (SIGSTOP) and after
// it goes on, then read back into <folder>/journal.json, zem.json, large.json, stopped.json and
// syslog.json (and the drop counts into <folder>/dropped). Reasons to skip go to <folder>/skip.
OL_CHILD(journal_in_namespace) {
  const std::string folder = args.at(0);
  if (::access(kJournald, X_OK) != 0) {
    Report(folder + "/skip", std::string(kJournald) + " is not installed");
    return kSkip;
  }
  // journald's queue as short as any machine's (10 here; systemd sets 512): a burst fills it and
  // the callers are paced by journald.
  const std::string why = MakePrivateRun(10);
  if (!why.empty()) {
    Report(folder + "/skip", why);
    return kSkip;
  }
  // journald keeps its entries in /run until asked to flush them, which nothing here asks; a
  // /var/log/journal of the namespace's own all the same, so that the machine's never changes.
  struct stat journalDir;
  if (::stat("/var/log/journal", &journalDir) == 0 && S_ISDIR(journalDir.st_mode) &&
      ::mount("tmpfs", "/var/log/journal", "tmpfs", 0, "mode=0755") != 0) {
    return 17;
  }

  // No journald yet: the target finds no journal (syslog only if the machine has /dev/log).
  {
    ivra::LogTargetJournal target("JournalTest", kIdentifier);
    const bool opened = target.Open();
    if (target.Destination() == platform::SystemLog::kJournal) return 10;
    if (opened != (target.Destination() != platform::SystemLog::kNone)) return 11;
  }

  pid_t journald = 0;
  char* const journaldArgs[] = {const_cast<char*>(kJournald), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&journald, kJournald, &actions, nullptr, journaldArgs, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 12;
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{journald};
  if (!WaitForSocket("/run/systemd/journal/socket", 100)) {
    Report(folder + "/skip", "systemd-journald did not start in the namespace");
    return kSkip;
  }

  // The library: a journal target registered like any other, reached through a Logger.
  ivra::LogTargetJournal target("JournalTest", kIdentifier);
  target.SetThreshold(20);
  if (!ivra::LogTargetRegistry::Instance()->Register(&target)) return 13;
  if (target.Destination() != platform::SystemLog::kJournal) return 14;
  ivra::Logger logger("JournalTest");
  logger.SetSourceName("JournalComponent");
  logger.Log(30, "first tag", "second tag", "narrow %s %d", "message", 7);
  logger.Warn(u"wide tag", u"wide %ls \u00e9", u"message");
  logger.Error("", "line one\nline two");
  logger.Info("token eyJhbGciOi.eyJzdWIi.signature");
  logger.Trace("below the threshold");
  logger.Info("%s", WholeMessage().c_str());
  // A time of its own: the stamp the file's line would carry for it (the process is in UTC).
  target.WriteEntry(60, u"c1", nullptr, u"c3", u"Timed", "", nullptr, "fixed time", nullptr,
                    kFixedTimeMs);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        ivra::Logger threadLogger("JournalTest");
        threadLogger.SetSourceName("Threads");
        for (int i = 0; i < kPerThread; ++i) threadLogger.Info("thread %d entry %d", t, i);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  // A forked child sends through the socket the parent made.
  const pid_t forked = ::fork();
  if (forked == 0) {
    logger.Info("from a forked child");
    ::_exit(0);
  }
  if (forked < 0 || ::waitpid(forked, nullptr, 0) != forked) return 22;
  ivra::LogTargetRegistry::Instance()->Unregister(&target);

  // The framework: a journal logger on a service of its own.
  _ZEMLoggingService* service = ZEMLoggingServiceGet("journal-test");
  _ZEMLogger* journalLogger = ZEMJournalLoggerNew(kZemIdentifier);
  ZEMLoggingServiceAddLogger(service, journalLogger);
  ZEMRelease(journalLogger);
  ZEMLogMessage(service, "ZemComponent", ZEM_LEVEL_CRITICAL, -1, "from C, %d", 42);
  ZEMLogMessage(service, "ZemComponent", ZEM_LEVEL_DEBUG, -1, "%s", "debug from C");
  ZEMRelease(service);

  Report(folder + "/journal.json", ReadJournal(kIdentifier, 7 + kThreads * kPerThread));
  Report(folder + "/zem.json", ReadJournal(kZemIdentifier, 2));

  // An entry larger than one datagram, a value with newlines in it.
  {
    std::string large(kLargeSize, 'x');
    large[kLargeSize / 2] = '\n';
    const platform::SystemLogField fields[] = {{"MESSAGE", large},
                                               {"SYSLOG_IDENTIFIER", kLargeIdentifier}};
    if (!platform::SendToJournal(fields, 2)) return 21;
    Report(folder + "/large.json", ReadJournal(kLargeIdentifier, 1));
  }

  // journald stopped: every call returns (a call that hangs is caught by the watchdog); what
  // did not fit in journald's queue is dropped and counted; entries after it goes on arrive.
  {
    ivra::LogTargetJournal stopTarget("StopTest", kStopIdentifier);
    if (!ivra::LogTargetRegistry::Instance()->Register(&stopTarget)) return 18;
    ::kill(journald, SIGSTOP);
    Watchdog watchdog(folder, journald);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        ivra::Logger threadLogger("StopTest");
        threadLogger.SetSourceName("Stopped");
        for (int i = 0; i < kStoppedPerThread; ++i) threadLogger.Info("stopped %d %d", t, i);
      });
    }
    for (std::thread& thread : threads) thread.join();
    watchdog.Stop();
    ::kill(journald, SIGCONT);
    const std::uint64_t dropped = stopTarget.Dropped();
    // Once journald has stored what its queue held, it reads again: nothing more is dropped.
    const std::size_t delivered = kThreads * kStoppedPerThread - dropped;
    ReadJournal(kStopIdentifier, delivered);
    ivra::Logger after("StopTest");
    after.SetSourceName("After");
    for (int i = 0; i < kAfterStop; ++i) after.Info("after the stop %d", i);
    ivra::LogTargetRegistry::Instance()->Unregister(&stopTarget);
    Report(folder + "/dropped", std::to_string(dropped) + " " +
                                    std::to_string(stopTarget.Dropped()));
    Report(folder + "/stopped.json", ReadJournal(kStopIdentifier, delivered + kAfterStop));
  }

  // No journal socket, a syslog socket: the target falls back to syslog(3), which journald's
  // own syslog socket takes in. /dev/log is made in a /dev of the namespace's own.
  ::unlink("/run/systemd/journal/socket");
  if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0 ||
      ::symlink("/run/systemd/journal/dev-log", "/dev/log") != 0) {
    return 15;
  }
  ivra::LogTargetJournal fallback("SyslogTest", kSyslogIdentifier);
  if (!fallback.Open() || fallback.Destination() != platform::SystemLog::kSyslog) return 16;
  fallback.WriteEntry(50, nullptr, nullptr, nullptr, u"SyslogComponent", "tag", nullptr,
                      "via syslog", nullptr, 0);
  Report(folder + "/syslog.json", ReadJournal(kSyslogIdentifier, 1));
  // journald stopped again: the syslog lines past its queue's room are dropped, not waited for.
  ::kill(journald, SIGSTOP);
  {
    Watchdog watchdog(folder, journald);
    for (int i = 0; i < kStoppedPerThread; ++i) {
      fallback.WriteEntry(30, nullptr, nullptr, nullptr, u"SyslogComponent", "", nullptr,
                          "syslog while stopped", nullptr, 0);
    }
  }
  ::kill(journald, SIGCONT);
  if (fallback.Dropped() == 0) return 23;
  return 0;
}

// The JSON objects journalctl wrote, one a line, as field maps (string values only: enough for
// the fields we send, which are text).
std::vector<std::map<std::string, std::string>> ParseJsonLines(const std::string& text) {
  std::vector<std::map<std::string, std::string>> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    auto readString = [&](std::string& out) {
      out.clear();
      if (at >= line.size() || line[at] != '"') return false;
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) {
          ++at;
          out.push_back(line[at] == 'n' ? '\n' : line[at]);
        } else {
          out.push_back(line[at]);
        }
      }
      ++at;
      return true;
    };
    while (at < line.size()) {
      while (at < line.size() && line[at] != '"') ++at;
      std::string name, value;
      if (!readString(name)) break;
      if (at < line.size() && line[at] == ':') ++at;
      if (at < line.size() && line[at] == '"') {
        readString(value);
        fields[name] = value;
      } else {
        while (at < line.size() && line[at] != ',' && line[at] != '}') ++at;  // numbers, arrays
      }
    }
    if (!fields.empty()) entries.push_back(fields);
  }
  return entries;
}

const std::map<std::string, std::string>* FindByMessage(
    const std::vector<std::map<std::string, std::string>>& entries, const std::string& message) {
  for (const auto& entry : entries) {
    auto found = entry.find("MESSAGE");
    if (found != entry.end() && found->second == message) return &entry;
  }
  return nullptr;
}

class LogTargetJournalNamespaceTest : public TempDirTest {};

TEST_F(LogTargetJournalNamespaceTest, EntriesReachJournaldWithTheirFields) {
  testsupport::UseUtcTimeZone();
  testsupport::ChildProcess child = testsupport::StartChild("journal_in_namespace", {dir()});
  const int code = child.Wait();
  if (code == kSkip) GTEST_SKIP() << testsupport::ReadFile(PathOf("skip"));
  ASSERT_EQ(code, 0) << "the child failed at its step " << code << " "
                     << (code == 19 ? testsupport::ReadFile(PathOf("hang")) : "");

  const auto entries = ParseJsonLines(testsupport::ReadFile(PathOf("journal.json")));
  struct Case {
    const char* message;
    const char* priority;
    const char* level;
    const char* component;
    const char* tag1;  // null: no field
    const char* tag2;
  } cases[] = {
      {"narrow message 7", "6", "INFO", "JournalComponent", "first tag", "second tag"},
      {"wide message \xc3\xa9", "4", "WARN", "JournalComponent", "wide tag", nullptr},
      {"line one\nline two", "3", "ERROR", "JournalComponent", nullptr, nullptr},
      {"Found access/device token. Log skipped.", "4", "WARN", "JournalComponent", nullptr,
       nullptr},
      {"fixed time", "2", "FATAL", "Timed", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto* entry = FindByMessage(entries, c.message);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->at("PRIORITY"), c.priority);
    EXPECT_EQ(entry->at("SYSLOG_IDENTIFIER"), kIdentifier);
    EXPECT_EQ(entry->at("IVRA_LEVEL"), c.level);
    EXPECT_EQ(entry->at("IVRA_COMPONENT"), c.component);
    EXPECT_EQ(entry->count("IVRA_TAG1") ? entry->at("IVRA_TAG1") : "-", c.tag1 ? c.tag1 : "-");
    EXPECT_EQ(entry->count("IVRA_TAG2") ? entry->at("IVRA_TAG2") : "-", c.tag2 ? c.tag2 : "-");
    EXPECT_EQ(entry->at("IVRA_THREAD"), entry->at("_PID")) << "logged on the child's main thread";
    EXPECT_EQ(entry->count("TID") ? entry->at("TID") : "-", entry->at("_PID"));
    EXPECT_EQ(entry->at("IVRA_TIME").size(), 21u);
  }
  const auto* timed = FindByMessage(entries, "fixed time");
  ASSERT_NE(timed, nullptr);
  EXPECT_EQ(timed->at("IVRA_TIME"), "12/15/26 10:20:30:456");
  EXPECT_EQ(timed->at("IVRA_CONTEXT1"), "c1");
  EXPECT_EQ(timed->count("IVRA_CONTEXT2"), 0u);
  EXPECT_EQ(timed->at("IVRA_CONTEXT3"), "c3");
  EXPECT_EQ(FindByMessage(entries, "below the threshold"), nullptr);
  const auto* whole = FindByMessage(entries, WholeMessage());
  ASSERT_NE(whole, nullptr) << "the 1 MiB message did not arrive whole";
  EXPECT_EQ(whole->count("IVRA_CUT"), 0u);
  const auto* forked = FindByMessage(entries, "from a forked child");
  ASSERT_NE(forked, nullptr);
  EXPECT_EQ(forked->at("IVRA_THREAD"), forked->at("_PID"));
  EXPECT_NE(forked->at("_PID"), timed->at("_PID"));

  // Every entry of every thread, whole, with the thread that logged it.
  std::map<std::string, int> perThread;
  int threadEntries = 0;
  for (const auto& entry : entries) {
    if (entry.count("IVRA_COMPONENT") == 0 || entry.at("IVRA_COMPONENT") != "Threads") continue;
    ++threadEntries;
    perThread[entry.at("IVRA_THREAD")] += 1;
  }
  EXPECT_EQ(threadEntries, kThreads * kPerThread);
  EXPECT_EQ(perThread.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string message = "thread " + std::to_string(t) + " entry " + std::to_string(i);
      EXPECT_NE(FindByMessage(entries, message), nullptr) << message;
    }
  }

  // The C entry points: component, critical as error, debug as debug.
  const auto zem = ParseJsonLines(testsupport::ReadFile(PathOf("zem.json")));
  const auto* critical = FindByMessage(zem, "from C, 42");
  ASSERT_NE(critical, nullptr);
  EXPECT_EQ(critical->at("PRIORITY"), "3");
  EXPECT_EQ(critical->at("IVRA_COMPONENT"), "ZemComponent");
  const auto* debug = FindByMessage(zem, "debug from C");
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->at("PRIORITY"), "7");

  // A large entry, read back whole.
  const auto large = ParseJsonLines(testsupport::ReadFile(PathOf("large.json")));
  ASSERT_EQ(large.size(), 1u);
  std::string expected(kLargeSize, 'x');
  expected[kLargeSize / 2] = '\n';
  EXPECT_TRUE(large[0].at("MESSAGE") == expected) << large[0].at("MESSAGE").size();

  // journald stopped: drops counted, consistent with what arrived, told on the next entry.
  std::uint64_t dropped = 0, droppedAtEnd = 0;
  std::istringstream(testsupport::ReadFile(PathOf("dropped"))) >> dropped >> droppedAtEnd;
  EXPECT_GT(dropped, 0u) << "journald's queue cannot hold every entry";
  EXPECT_EQ(droppedAtEnd, dropped) << "no entry after journald went on was dropped";
  const auto stopped = ParseJsonLines(testsupport::ReadFile(PathOf("stopped.json")));
  std::uint64_t delivered = 0, told = 0;
  for (const auto& entry : stopped) {
    delivered += entry.at("IVRA_COMPONENT") == "Stopped";
    if (entry.count("IVRA_DROPPED") != 0) told += std::stoull(entry.at("IVRA_DROPPED"));
  }
  EXPECT_EQ(delivered + dropped, static_cast<std::uint64_t>(kThreads * kStoppedPerThread));
  EXPECT_EQ(told, dropped);
  for (int i = 0; i < kAfterStop; ++i) {
    EXPECT_NE(FindByMessage(stopped, "after the stop " + std::to_string(i)), nullptr) << i;
  }

  // The fallback: the file's line through syslog.
  const auto syslog = ParseJsonLines(testsupport::ReadFile(PathOf("syslog.json")));
  ASSERT_EQ(syslog.size(), 1u);
  const std::string& line = syslog[0].at("MESSAGE");
  EXPECT_NE(line.find(" | [ERROR] |  |  |  | SyslogComponent | tag |  | "), std::string::npos)
      << line;
  EXPECT_EQ(line.substr(line.size() - 13), " | via syslog") << line;
  EXPECT_EQ(syslog[0].at("PRIORITY"), "3");
  EXPECT_EQ(syslog[0].at("SYSLOG_FACILITY"), "1");
}

TEST_F(LogTargetJournalNamespaceTest, EmptyTextsAreNoFieldsAndEveryEntryHasItsThread) {
  testsupport::ChildProcess child = testsupport::StartChild("journal_fake_fields", {dir()});
  const int code = child.Wait();
  if (code == kSkip) GTEST_SKIP() << testsupport::ReadFile(PathOf("skip"));
  ASSERT_EQ(code, 0) << "the child failed at its step " << code;
  EXPECT_EQ(testsupport::ReadFile(PathOf("names")),
            "MESSAGE PRIORITY SYSLOG_IDENTIFIER IVRA_LEVEL IVRA_COMPONENT IVRA_THREAD IVRA_TIME "
            "TID IVRA_CONTEXT3\n"
            "MESSAGE PRIORITY SYSLOG_IDENTIFIER IVRA_LEVEL IVRA_COMPONENT IVRA_THREAD IVRA_TIME "
            "TID\n");
}

TEST_F(LogTargetJournalNamespaceTest, ASlowJournalPacesCallersAndAStuckOneIsWaitedForAgain) {
  testsupport::ChildProcess child = testsupport::StartChild("journal_fake_pacing", {dir()});
  const int code = child.Wait();
  if (code == kSkip) GTEST_SKIP() << testsupport::ReadFile(PathOf("skip"));
  ASSERT_EQ(code, 0) << "the child failed at its step " << code;
  std::uint64_t afterPause = 1, afterStall = 0, queued = 0, afterReading = 1;
  std::istringstream(testsupport::ReadFile(PathOf("dropped"))) >> afterPause >> afterStall >>
      queued >> afterReading;
  EXPECT_EQ(afterPause, 0u) << "a reader that paused for a second lost entries";
  // What the queue did not hold: the first entry past it waited the stall bound, the rest none.
  EXPECT_GT(afterStall, 0u);
  EXPECT_EQ(afterStall + queued, 100u);
  EXPECT_EQ(afterReading, 0u) << "after a stall, entries were dropped while the reader read";
}

}  // namespace
