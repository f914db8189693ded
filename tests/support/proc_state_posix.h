// POSIX tests (Linux): whether a thread or process sleeps, read from /proc, for tests that must
// wait until another thread or process is blocked in a wait before they act.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

// The calling thread's id (gettid).
inline long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Whether the thread or process of the /proc stat file `stat` sleeps (state S: blocked on a
// futex, a lock, a timer); false when it runs, waits on the disk, or is gone.
inline bool AsleepAt(const std::string& stat) {
  const std::string text = ReadFile(stat);
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// Whether thread `tid` of this process sleeps.
inline bool ThreadAsleep(long tid) {
  return tid > 0 && AsleepAt("/proc/self/task/" + std::to_string(tid) + "/stat");
}

// Whether process `pid` (its first thread) sleeps.
inline bool ProcessAsleep(long pid) {
  return pid > 0 && AsleepAt("/proc/" + std::to_string(pid) + "/stat");
}

// The children of process `pid`'s first thread.
inline std::vector<long> ChildrenOf(long pid) {
  std::istringstream in(
      ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<long> children;
  for (long child = 0; in >> child;) children.push_back(child);
  return children;
}

}  // namespace testsupport
