// Shared test helpers: a fixture with its own temporary folder, file reading and writing, the
// process's own path, and child processes (this test program started again with a child flag).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Each test gets a fresh folder (UTF-8 path, no trailing separator) and the process's temporary
// folder points at it (POSIX: TMPDIR; Windows: TMP and TEMP), so that every lookup of the temporary
// folder made by the code under test lands there. TearDown restores the variables and removes the
// folder with everything in it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& dir() const { return dir_; }
  // dir() + separator + name.
  std::string PathOf(const std::string& name) const;

 private:
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  std::vector<std::string> unset_env_;
};

char Sep();                              // '\\' on Windows, '/' on POSIX
std::string MakeTempDir();               // a new unique folder under the system temporary folder
void RemoveTree(const std::string& path);
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
bool MakeDir(const std::string& path);
std::string ReadFile(const std::string& path);  // whole file as bytes; empty when missing
void WriteFile(const std::string& path, const std::string& bytes);
std::vector<std::string> ListDir(const std::string& path);  // names, without "." and ".."
std::string SelfPath();                  // the running test program
// Copies a program file; the copy can be run (POSIX: mode 0700).
void CopyProgram(const std::string& from, const std::string& to);
// The process's current folder, and changing it (children started later inherit it).
std::string CurrentDir();
bool SetCurrentDir(const std::string& path);
std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& text);
void SetEnvVar(const std::string& name, const std::string& value);
void UnsetEnvVar(const std::string& name);
// Makes the local time zone UTC for this process and its children (TZ=UTC0, re-read).
void UseUtcTimeZone();
// What the tests that repeat work many times (stress runs, races run again and again) divide
// their repetitions by: OL_REPEAT_DIVISOR when it is a whole number above 1, else 1. Under
// emulation, where every process start and every call into Wine's server is slow, the test
// preset sets it; the cases stay the same, only how often they are repeated shrinks.
int RepeatDivisor();
// `n` repetitions divided by RepeatDivisor(), at least `floor`.
int Repetitions(int n, int floor = 1);

// A child process. Start runs `exe` with `args` (no shell). Its standard output and error go to
// the parent's unless redirected to a file.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  // Kills and reaps a child that was not waited for.
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  static ChildProcess Start(const std::string& exe, const std::vector<std::string>& args,
                            const std::string& stdout_file = "");
  bool valid() const;
  // Waits for the end; the exit code (killed: -1 on POSIX, the termination code on Windows).
  int Wait();
  // Kills it at once (SIGKILL / TerminateProcess) and reaps it.
  void Kill();
  std::uint32_t pid() const;

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

// Starts this test program again as a child running the child function `name` (OL_CHILD below).
ChildProcess StartChild(const std::string& name, const std::vector<std::string>& args = {},
                        const std::string& stdout_file = "");

// The program's arguments as UTF-8 (on Windows read as wide text: argv holds the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Registers a child entry point: OL_CHILD(name) { ... return exit_code; } with `args` in scope.
using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChild(const char* name, ChildMain main);
#define OL_CHILD(name)                                                                  \
  static int OlChild_##name(const std::vector<std::string>& args);                      \
  static const bool ol_child_registered_##name =                                         \
      ::testsupport::RegisterChild(#name, &OlChild_##name);                              \
  static int OlChild_##name([[maybe_unused]] const std::vector<std::string>& args)

}  // namespace testsupport
