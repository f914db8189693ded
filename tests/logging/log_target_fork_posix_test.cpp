// POSIX: a child made by fork writes its own thread id, not the one its parent had cached.
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivra/log_target_default.h"
#include "test_support.h"

namespace {

// The thread id field of each line of a UTF-8 file (the ninth field).
std::vector<std::string> ThreadIds(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> ids;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = text.substr(start, end - start);
    std::size_t pos = 0;
    for (int i = 0; i < 8 && pos != std::string::npos; ++i) {
      pos = line.find(" | ", pos);
      if (pos != std::string::npos) pos += 3;
    }
    const std::size_t stop = pos == std::string::npos ? pos : line.find(" | ", pos);
    ids.push_back(pos == std::string::npos ? "<none>" : line.substr(pos, stop - pos));
  }
  return ids;
}

class ForkedWriterTest : public testsupport::TempDirTest {};

TEST_F(ForkedWriterTest, AForkedChildWritesItsOwnThreadId) {
  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(0);
  ASSERT_TRUE(target.SetLocation(u"fork.log", testsupport::Utf16(dir()).c_str()));
  ASSERT_TRUE(target.Open());
  auto write = [&target](const char* text) {
    return target.WriteEntry(30, nullptr, nullptr, nullptr, u"Forker", nullptr, nullptr, text,
                             nullptr, 0);
  };
  ASSERT_TRUE(write("parent"));  // the parent's id is now cached
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) ::_exit(write("child") ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(write("parent again"));

  const std::string parentId = std::to_string(::syscall(SYS_gettid));
  // The child's one thread has the child's process id as its thread id.
  const std::vector<std::string> want = {parentId, std::to_string(child), parentId};
  EXPECT_EQ(ThreadIds(testsupport::ReadFile(PathOf("fork.log"))), want);
}

}  // namespace
