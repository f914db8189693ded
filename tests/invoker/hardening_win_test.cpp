// The hardening the Windows builds are compiled with (cmake/windows-release.cmake), seen at run
// time in a program built as the product is: a copy past the end of a local array whose size the
// compiler knows (_FORTIFY_SOURCE: __memcpy_chk) and a write past one through a pointer
// (-fstack-protector-strong: the canary, __stack_chk_fail) stop the program before the function
// returns; the same at the array's own size runs through. libssp ends a caught overflow with a
// trap (an illegal instruction); the child turns that into an exit code of its own, so that a
// caught overflow tells itself apart from a crash of the overwritten frame.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

constexpr int kTrapped = 71;
constexpr std::size_t kBufferSize = 16;

// Copies `text` into a local array with memcpy; returns a byte of the copy so that it is kept.
__attribute__((noinline)) int CopyIntoLocal(const std::string& text) {
  char buffer[kBufferSize];
  std::memcpy(buffer, text.data(), text.size());
  return buffer[text.size() / 2];
}

// Writes `n` bytes into a local array one by one through a pointer (no library call to check).
__attribute__((noinline)) int WriteIntoLocal(std::size_t n) {
  char buffer[kBufferSize];
  volatile char* p = buffer;
  for (std::size_t i = 0; i < n; ++i) p[i] = 'x';
  return p[0];
}

// args: "copy" or "write", and the number of bytes. Exits kTrapped when stopped by a check.
OL_CHILD(overflow) {
  std::signal(SIGILL, [](int) { std::_Exit(kTrapped); });
  const std::size_t n = std::strtoul(args.at(1).c_str(), nullptr, 10);
  const int kept = args.at(0) == "copy" ? CopyIntoLocal(std::string(n, 'y')) : WriteIntoLocal(n);
  return kept == 'x' || kept == 'y' ? 0 : 1;
}

TEST(BuildHardeningTest, AnOverflowOfALocalArrayStopsTheProgramAndAFittingWriteDoesNot) {
  struct Case {
    const char* label;
    const char* how;
    std::size_t bytes;
    int want;
  };
  const Case cases[] = {
      {"memcpy of the array's size runs through", "copy", kBufferSize, 0},
      {"memcpy one byte past the end is stopped by the checked copy", "copy", kBufferSize + 1,
       kTrapped},
      {"writes up to the array's size run through", "write", kBufferSize, 0},
      {"writes over the canary are stopped at the return", "write", kBufferSize + 32, kTrapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ChildProcess child =
        testsupport::StartChild("overflow", {c.how, std::to_string(c.bytes)});
    ASSERT_TRUE(child.valid());
    EXPECT_EQ(child.Wait(), c.want);
  }
}

}  // namespace
