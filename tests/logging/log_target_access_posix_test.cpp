// The default target on a file it may append to but not read (mode 0200): opened and written in
// its own encoding, emptied at the size limit; a file it may not write fails Open.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <string>

#include "ivra/log_target_default.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;

const std::string kMarkUtf8("\xEF\xBB\xBF", 3);
const std::string kMarkUtf16("\xFF\xFE", 2);
const std::string kFirstUtf8 = "12/14/24 14:05:09:007 | [INFO] | before\r\n";

std::string Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Root reads every file whatever its mode: this process gives up the two capabilities that let
// it, so that mode 0200 means what it says, as for any other user.
bool ObeyFileModes() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &head, data) != 0) return false;
  for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &head, data) == 0;
}

// args: folder, file name, encoding, lines. Exit codes: 0 written, 10 the file's mode does not
// bind this process (no test), 4 Open failed, 5 a WriteEntry failed.
OL_CHILD(write_only_writer) {
  if (!ObeyFileModes()) return 10;
  const std::string path = args.at(0) + "/" + args.at(1);
  // Each file here refuses reading or writing, hence both at once, unless modes are not obeyed.
  const int probe = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (probe >= 0 || errno != EACCES) return 10;
  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(std::stoi(args.at(2)));
  target.SetLocation(Utf16(args.at(1)).c_str(), Utf16(args.at(0)).c_str());
  if (!target.Open()) return 4;
  for (int i = 0; i < std::stoi(args.at(3)); ++i) {
    const std::string message = "line " + std::to_string(i);
    if (!target.WriteEntry(30, nullptr, nullptr, nullptr, u"writer", nullptr, nullptr,
                           message.c_str(), nullptr, 0)) {
      return 5;
    }
  }
  return 0;
}

class WriteOnlyFileTest : public testsupport::TempDirTest {};

TEST_F(WriteOnlyFileTest, AFileThatMayBeWrittenButNotReadGetsItsLines) {
  struct Case {
    const char* name;
    std::string content;  // before
    mode_t mode;
    int encoding;
    int exitCode;
    std::string head;  // what the file begins with afterwards
  };
  std::string full = kMarkUtf8;
  full.resize(static_cast<std::size_t>(ivra::LogTargetDefault::kSizeLimit), 'x');
  const Case cases[] = {
      {"UTF-8 file, UTF-8 target", kMarkUtf8 + kFirstUtf8, 0200, 0, 0, kMarkUtf8 + kFirstUtf8},
      {"UTF-16 file, UTF-16 target", kMarkUtf16 + Le(kFirstUtf8), 0200, 1, 0,
       kMarkUtf16 + Le(kFirstUtf8)},
      {"empty file", "", 0200, 0, 0, ""},
      // Measured through the writer's own handle, emptied, and begun again with its mark.
      {"file at the size limit", full, 0200, 0, 0, kMarkUtf8},
      // Neither written nor read: the failure is Open's result.
      {"file that may not be written", kMarkUtf8, 0400, 0, 4, kMarkUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("app.log");
    testsupport::WriteFile(path, c.content);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const int code = testsupport::StartChild(
        "write_only_writer", {dir(), "app.log", std::to_string(c.encoding), "3"}).Wait();
    if (code == 10) GTEST_SKIP() << "no file here can be made unreadable to this process";
    ASSERT_EQ(code, c.exitCode);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_EQ(bytes.compare(0, c.head.size(), c.head), 0);
    std::string lines = bytes.substr(c.head.size());
    if (c.exitCode != 0) {
      EXPECT_EQ(lines, "");
    } else {
      for (int i = 0; i < 3; ++i) {
        const std::string end = " | line " + std::to_string(i) + "\r\n";
        const std::string want = c.encoding == 1 ? Le(end) : end;
        const std::size_t at = lines.find(want);
        ASSERT_NE(at, std::string::npos) << i;
        lines.erase(0, at + want.size());
      }
      EXPECT_EQ(lines, "");
    }
    ::unlink(path.c_str());
  }
}

}  // namespace
