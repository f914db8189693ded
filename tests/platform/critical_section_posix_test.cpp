// POSIX: what a critical section held at a fork becomes in the child. One held by a thread the
// fork left behind is taken over by the first entrant (one of several racing ones), who is told
// so; one held by the forking thread stays that thread's; through two forks alike.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/critical_section.h"
#include "proc_state_posix.h"

namespace {

constexpr int kHung = 100;

// Runs `body` in a child made by fork; its result (0: as expected, else the step that was not),
// or kHung when the child had not ended within ten seconds (it is killed then).
int InForkedChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  if (child == -1) return -1;
  const std::uint64_t deadline = platform::NowMs() + 10000;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if ((r == -1 && errno != EINTR) || platform::NowMs() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return kHung;
    }
    platform::SleepMs(1);
  }
}

// A thread that enters `section` and holds it until told to leave; with `waiter`, a second thread
// then waits for it, so that the word is marked for a wake.
class Holder {
 public:
  Holder(platform::CriticalSection& section, bool waiter) : section_(section) {
    holder_ = std::thread([this] {
      section_.Enter();
      held_.store(true);
      while (!release_.load()) platform::SleepMs(1);
      section_.Leave();
    });
    while (!held_.load()) platform::SleepMs(1);
    if (waiter) {
      waiter_ = std::thread([this] {
        platform::CriticalSectionGuard guard(section_);
      });
      platform::SleepMs(20);  // asleep on the word by then
    }
  }
  ~Holder() {
    release_.store(true);
    holder_.join();
    if (waiter_.joinable()) waiter_.join();
  }

 private:
  platform::CriticalSection& section_;
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread holder_;
  std::thread waiter_;
};

// Whether new threads may be started in the child of a fork: ThreadSanitizer refuses them after
// a fork of a process with threads.
bool ThreadsAfterForkWork() {
#if defined(__SANITIZE_THREAD__)
  static const bool said = (std::printf("the cases with threads in a forked child are left out: "
                                        "ThreadSanitizer refuses new threads after a fork of a "
                                        "process with threads\n"),
                            true);
  static_cast<void>(said);
  return false;
#else
  return true;
#endif
}

// Several threads of the child enter at once; the section must let one in at a time, and exactly
// `wantTakenOver` of them must have been told that they took it over. 0 when so.
int RaceInChild(platform::CriticalSection& section, int wantTakenOver) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<bool> go{false};
  std::atomic<int> takenOver{0};
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < kRounds; ++i) {
        platform::CriticalSectionGuard guard(section);
        if (guard.TakenOverAfterFork()) takenOver.fetch_add(1);
        const long seen = counter;
        if ((i & 63) == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  go.store(true);
  for (std::thread& th : threads) th.join();
  if (counter != kThreads * kRounds) return 1;
  if (takenOver.load() != wantTakenOver) return 2;
  return 0;
}

TEST(CriticalSectionFork, ASectionHeldByAThreadTheForkLeftBehindIsTakenOverOnce) {
  struct Case {
    const char* what;
    bool waiter;  // a second parent thread was asleep on it at the fork
  };
  const Case cases[] = {{"held", false}, {"held, with a thread asleep on it", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::CriticalSection section;
    Holder holder(section, c.waiter);
    EXPECT_EQ(InForkedChild([&] {
                if (!section.Enter()) return 1;  // taken over, and told so
                section.Leave();
                if (section.Enter()) return 2;  // from then on an ordinary section
                if (section.Enter()) return 3;
                section.Leave();
                section.Leave();
                return 0;
              }),
              0);
    if (ThreadsAfterForkWork()) {
      EXPECT_EQ(InForkedChild([&] { return RaceInChild(section, 1); }), 0);
    }
    // Two forks on: the thread that forked the first child never entered it.
    EXPECT_EQ(InForkedChild([&] {
                const int inner = InForkedChild([&] { return section.Enter() ? 0 : 1; });
                return inner != 0 ? 10 + inner : 0;
              }),
              0);
  }
}

TEST(CriticalSectionFork, ASectionTheForkingThreadHoldsStaysItsOwnInTheChild) {
  platform::CriticalSection section;
  section.Enter();
  EXPECT_EQ(InForkedChild([&] {
              if (section.Enter()) return 1;  // its own, entered again
              section.Leave();
              if (ThreadsAfterForkWork()) {
                // Another thread of the child waits until the forking thread leaves it.
                std::atomic<bool> entered{false};
                std::atomic<bool> takenOver{false};
                std::atomic<long> tid{0};
                std::thread other([&] {
                  tid.store(testsupport::ThreadId());
                  platform::CriticalSectionGuard guard(section);
                  takenOver.store(guard.TakenOverAfterFork());
                  entered.store(true);
                });
                // Until it sleeps on the section (or, wrongly, enters it).
                while (!entered.load() && !testsupport::ThreadAsleep(tid.load())) {
                  platform::SleepMs(1);
                }
                if (entered.load()) return 2;
                section.Leave();
                other.join();
                if (!entered.load() || takenOver.load()) return 3;
              } else {
                section.Leave();
              }
              return section.Enter() ? 4 : 0;
            }),
            0);
  // The forking thread forks again while still holding it: still its own in the grandchild.
  EXPECT_EQ(InForkedChild([&] {
              const int inner = InForkedChild([&] {
                if (section.Enter()) return 1;
                section.Leave();
                section.Leave();
                return section.Enter() ? 2 : 0;
              });
              return inner != 0 ? 10 + inner : 0;
            }),
            0);
  section.Leave();
}

TEST(CriticalSectionFork, AFreeSectionIsOrdinaryInTheChild) {
  platform::CriticalSection section;
  { platform::CriticalSectionGuard guard(section); }
  std::thread([&] { platform::CriticalSectionGuard guard(section); }).join();
  EXPECT_EQ(InForkedChild([&] { return section.Enter() ? 1 : 0; }), 0);
  if (ThreadsAfterForkWork()) {
    EXPECT_EQ(InForkedChild([&] { return RaceInChild(section, 0); }), 0);
  }
}

}  // namespace
