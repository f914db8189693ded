// Test helpers common to every platform: the temporary-folder fixture and child start-up.
#include "test_support.h"

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/text.h"

namespace testsupport {

namespace {
// The variables through which each platform finds its temporary folder.
const char* const kTempVars[] = {"TMPDIR", "TMP", "TEMP"};
}  // namespace

void TempDirTest::SetUp() {
  dir_ = MakeTempDir();
  ASSERT_FALSE(dir_.empty());
  for (const char* var : kTempVars) {
    std::string old;
    if (platform::GetEnv(var, old)) {
      saved_env_.emplace_back(var, old);
    } else {
      unset_env_.emplace_back(var);
    }
    SetEnvVar(var, dir_);
  }
}

void TempDirTest::TearDown() {
  for (const auto& [name, value] : saved_env_) SetEnvVar(name, value);
  for (const auto& name : unset_env_) UnsetEnvVar(name);
  saved_env_.clear();
  unset_env_.clear();
  if (!dir_.empty()) RemoveTree(dir_);
}

std::string TempDirTest::PathOf(const std::string& name) const { return dir_ + Sep() + name; }

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }
std::u16string Utf16(const std::string& text) { return platform::Utf8ToUtf16(text); }

void SetEnvVar(const std::string& name, const std::string& value) { platform::SetEnv(name, value); }
void UnsetEnvVar(const std::string& name) { platform::UnsetEnv(name); }

void UseUtcTimeZone() {
  SetEnvVar("TZ", "UTC0");
  platform::ReloadTimeZone();
}

int RepeatDivisor() {
  std::string text;
  if (!platform::GetEnv("OL_REPEAT_DIVISOR", text)) return 1;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > 1000) return 1;
    value = value * 10 + (c - '0');
  }
  return value > 1 ? value : 1;
}

int Repetitions(int n, int floor) {
  const int scaled = n / RepeatDivisor();
  return scaled > floor ? scaled : floor;
}

ChildProcess StartChild(const std::string& name, const std::vector<std::string>& args,
                        const std::string& stdout_file) {
  std::vector<std::string> all = {"--ol-child", name};
  all.insert(all.end(), args.begin(), args.end());
  return ChildProcess::Start(SelfPath(), all, stdout_file);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (impl_ != nullptr) {
      Kill();
      Wait();
    }
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

// A child nobody waited for (a test that failed early) is killed, never waited for without end.
ChildProcess::~ChildProcess() {
  if (impl_ != nullptr) {
    Kill();
    Wait();
  }
}

bool ChildProcess::valid() const { return impl_ != nullptr; }

}  // namespace testsupport
