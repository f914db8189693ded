// Several threads logging through one service, each under a component of its own: every line
// carries the component of the thread that wrote it, and every line is there once. Threads that
// set up, log through and give back services of their own or shared ones, on files of their own
// or shared ones, all at once: nothing crashes, every line is in its service's file once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zem/zem.h"

namespace {

// The component (sixth field) and message (tenth) of each line of a UTF-8 log.
std::vector<std::pair<std::string, std::string>> ComponentsAndMessages(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = text.substr(start, end - start);
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t sep; fields.size() < 9 && (sep = line.find(" | ", from)) != std::string::npos;
         from = sep + 3) {
      fields.push_back(line.substr(from, sep - from));
    }
    fields.push_back(line.substr(from));
    if (fields.size() != 10) fields.assign(10, "<torn>");
    lines.emplace_back(fields[5], fields[9]);
  }
  return lines;
}

class ZEMServiceThreadsTest : public testsupport::TempDirTest {};

TEST_F(ZEMServiceThreadsTest, EachLineCarriesTheComponentOfTheThreadThatLoggedIt) {
  // Names of different lengths (the Logger's copy of the name grows and shrinks between lines)
  // and one that is not ASCII (converted another way).
  const std::vector<std::string> components = {
      "A", "Second-component-with-a-long-name", "C3", "Vier-\xC3\xBC-\xE2\x82\xAC",
      "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE", ""};
  const int lines = testsupport::Repetitions(3000, 100);
  const std::string path = PathOf("threads.log");
  _ZEMLogger* fileLogger = ZEMFileLoggerNew(path.c_str(), 0);
  _ZEMLoggingService* service = ZEMLoggingServiceGet("ol-threads");
  ZEMLoggingServiceAddLogger(service, fileLogger);

  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < components.size(); ++t) {
    threads.emplace_back([&, t] {
      const char* component = components[t].c_str();
      for (int i = 0; i < lines; ++i) {
        // The message says which thread wrote it; each way a message is made in turn.
        const std::string message = "t" + std::to_string(t) + " n" + std::to_string(i);
        switch (i % 3) {
          case 0:
            ZEMLogMessage(service, component, ZEM_LEVEL_INFO, 0, "t%d n%d", static_cast<int>(t),
                          i);
            break;
          case 1:
            ZEMLogMessage(service, component, ZEM_LEVEL_ERROR, 0, "%s", message.c_str());
            break;
          default:
            // A message as its own format (it holds no conversion), as callers write it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
            ZEMLogMessage(service, component, ZEM_LEVEL_WARNING, 0, message.c_str());
#pragma GCC diagnostic pop
            break;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  ZEMRelease(fileLogger);
  ZEMRelease(service);

  std::map<std::string, int> seen;
  int wrongComponent = 0;
  std::string firstWrong;
  for (const auto& [component, message] : ComponentsAndMessages(testsupport::ReadFile(path))) {
    ++seen[message];
    const std::size_t t = message.size() > 1 && message[0] == 't'
                              ? static_cast<std::size_t>(std::atoi(message.c_str() + 1))
                              : components.size();
    if (t >= components.size() || component != components[t]) {
      if (wrongComponent++ == 0) firstWrong = "\"" + component + "\" on \"" + message + "\"";
    }
  }
  EXPECT_EQ(wrongComponent, 0) << "lines under another thread's component, the first: "
                               << firstWrong;
  int missing = 0;
  int doubled = 0;
  for (std::size_t t = 0; t < components.size(); ++t) {
    for (int i = 0; i < lines; ++i) {
      const auto it = seen.find("t" + std::to_string(t) + " n" + std::to_string(i));
      if (it == seen.end()) {
        ++missing;
      } else if (it->second > 1) {
        ++doubled;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(seen.size(), components.size() * static_cast<std::size_t>(lines));
}

// Every thread: a file logger, a service (Get), the logger attached and given back, its lines,
// a finalise (every other thread), the service given back; all threads start together, so that
// getting, attaching, logging and the last releases of services overlap. Thread t uses service
// t % services and file t % files; a service's lines go to its file once each (and, services of
// one logger name sharing their lines, to the other files of the moment at most once each).
TEST_F(ZEMServiceThreadsTest, ServicesSetUpLoggedAndGivenBackByManyThreadsWriteEachLineOnce) {
  struct Case {
    const char* label;
    int services;
    int files;
  };
  const Case cases[] = {
      {"each thread its own service and file", 8, 8},
      {"one service and one file for all threads", 1, 1},
      {"each thread its own service, all on one file", 8, 1},
      {"two threads per service, two services per file", 4, 2},
  };
  constexpr int kThreads = 8;
  const int lines = testsupport::Repetitions(500, 50);
  const int runs = testsupport::Repetitions(3, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const std::string tag = std::to_string(&c - cases) + "-" + std::to_string(run);
      std::vector<std::string> paths;
      for (int f = 0; f < c.files; ++f) paths.push_back(PathOf("stress-" + tag + "-" + std::to_string(f) + ".log"));
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          ready.fetch_add(1);
          while (ready.load() < kThreads) std::this_thread::yield();
          _ZEMLogger* fileLogger = ZEMFileLoggerNew(paths[t % c.files].c_str(), 0);
          const std::string name = "ol-stress-" + tag + "-" + std::to_string(t % c.services);
          _ZEMLoggingService* service = ZEMLoggingServiceGet(name.c_str());
          ZEMLoggingServiceAddLogger(service, fileLogger);
          ZEMRelease(fileLogger);
          const std::string component = "T" + std::to_string(t);
          for (int i = 0; i < lines; ++i) {
            ZEMLogMessage(service, component.c_str(), ZEM_LEVEL_INFO, 0, "t%d n%d", t, i);
          }
          ZEMLogMessage(nullptr, "none", ZEM_LEVEL_INFO, 0, "the default service has no file");
          if (t % 2 == 1) ZEMLoggingServiceFinalize(service);
          ZEMRelease(service);
        });
      }
      for (std::thread& th : threads) th.join();

      for (int f = 0; f < c.files; ++f) {
        std::map<std::string, int> seen;
        for (const auto& line : ComponentsAndMessages(testsupport::ReadFile(paths[f]))) {
          ++seen[line.second];
        }
        int missing = 0;
        int doubled = 0;
        for (const auto& [message, count] : seen) doubled += count > 1 ? 1 : 0;
        for (int t = f; t < kThreads; t += c.files) {
          for (int i = 0; i < lines; ++i) {
            if (seen.count("t" + std::to_string(t) + " n" + std::to_string(i)) == 0) ++missing;
          }
        }
        EXPECT_EQ(missing, 0) << "file " << f << ": lines of its threads missing";
        EXPECT_EQ(doubled, 0) << "file " << f << ": lines written more than once";
      }
    }
  }
}

}  // namespace
