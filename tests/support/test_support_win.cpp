// Test helpers for Windows: files and folders by wide path, own path, children (CreateProcessW).
#include "win_include.h"
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/text.h"
#include "test_support.h"

namespace testsupport {
namespace {

// On Windows wchar_t is 16 bits wide, so each UTF-16 unit is copied across unchanged.
std::wstring W(const std::string& utf8) {
  const std::u16string wide = platform::Utf8ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

// Takes an explicit count, so the text needs no terminating NUL.
std::string U(const wchar_t* text, std::size_t n) {
  return platform::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), n));
}

std::string U(const std::wstring& text) { return U(text.data(), text.size()); }

// One argument quoted for CommandLineToArgvW and the C run-time's parser: backslashes count only
// before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  // An argument that is not empty and has no blank or quote is appended as it is; an empty
  // argument becomes "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    // Backslashes are only counted here, because how many get written depends on the character
    // that follows them.
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      // Backslashes before a quote are doubled, and one more escapes the quote. For a\"b the loop
      // writes a, then three backslashes and a quote, then b, giving "a\\\"b", which the parser
      // reads back as a\"b.
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
      backslashes = 0;
    } else {
      line.append(backslashes, L'\\');
      line += c;
      backslashes = 0;
    }
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// CreateProcessW, called with inheritance on, passes only handles marked inheritable. The handle
// is returned even when it is null or invalid.
HANDLE InheritableStdHandle(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) {
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return h;
}

// Exit code given to TerminateProcess by Kill.
constexpr UINT kKilledExitCode = 9;

}  // namespace

char Sep() { return '\\'; }

std::string MakeTempDir() {
  wchar_t base[MAX_PATH + 1];
  // The returned length does not count the NUL. A value above MAX_PATH is the size that would have
  // been needed, so the buffer was too small.
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return std::string();
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The name joins the process id, a counter shared by all calls and the low 16 bits of the tick
    // count, for example ol-test-1234-0-5678. Only a name that already exists leads to another
    // try, with at most 1000 tries.
    const std::wstring dir = std::wstring(base, n) + L"ol-test-" +
                             std::to_wstring(::GetCurrentProcessId()) + L"-" +
                             std::to_wstring(counter++) + L"-" +
                             std::to_wstring(::GetTickCount() & 0xFFFF);
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return U(dir);
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

void RemoveTree(const std::string& path) {
  const std::wstring root = W(path);
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileW and RemoveDirectoryW fail on read-only entries, so that attribute is cleared
  // first.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(root.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::DeleteFileW(root.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {  // never follow a link out of the tree
    for (const std::string& name : ListDir(path)) RemoveTree(path + "\\" + name);
  }
  ::RemoveDirectoryW(root.c_str());
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDir(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(W(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDir(const std::string& path) { return ::CreateDirectoryW(W(path).c_str(), nullptr) != 0; }

std::string ReadFile(const std::string& path) {
  // The wide share modes let a file that is still open elsewhere be read. Reading stops at end of
  // file, when got is 0, or at the first error.
  HANDLE h = ::CreateFileW(W(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (::ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  ::CloseHandle(h);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  HANDLE h = ::CreateFileW(W(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed assertion returns from this function, so a bad handle is never written to.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot create " << path;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(h);
  ASSERT_TRUE(ok && written == bytes.size()) << "cannot write " << path;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  // The trailing \* pattern matches every entry in the folder, and the names come back in
  // FindNextFileW order.
  HANDLE find = ::FindFirstFileW((W(path) + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(U(name));
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  // argv from main is in the ANSI code page, so the arguments are rebuilt as UTF-8 from the wide
  // command line. If the two counts differ, argv is used as it is.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  for (int i = 0; i < count; ++i) args.push_back(U(wide[i], std::wcslen(wide[i])));
  ::LocalFree(wide);
  return args;
}

std::string SelfPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // When the path is cut, n equals the buffer size, so the buffer is doubled: 260, then 520, and
    // so on.
    const DWORD n = ::GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) return U(buffer.data(), n);
    buffer.resize(buffer.size() * 2);  // cut: try a larger buffer
  }
}

void CopyProgram(const std::string& from, const std::string& to) {
  WriteFile(to, ReadFile(from));
}

std::string CurrentDir() {
  // The first call returns the size needed including the NUL; the second returns the length
  // without it. If got is not below n, the directory changed between the calls, and the result is
  // empty.
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string();
  std::wstring buffer(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, &buffer[0]);
  return got > 0 && got < n ? U(buffer.data(), got) : std::string();
}

bool SetCurrentDir(const std::string& path) {
  return ::SetCurrentDirectoryW(W(path).c_str()) != 0;
}

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  DWORD id = 0;
  // reaped stops Wait and Kill from waiting again; exit_code keeps the code read from the process.
  bool reaped = false;
  DWORD exit_code = 0;
};

ChildProcess ChildProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& stdout_file) {
  ChildProcess child;
  const std::wstring wide_exe = W(exe);
  std::wstring line;
  // The program name is quoted too, because the child's parser reads it as argv[0].
  AppendQuoted(line, wide_exe);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, W(arg));
  }

  HANDLE out_file = INVALID_HANDLE_VALUE;
  if (!stdout_file.empty()) {
    // The stdout file handle is created inheritable so the child can receive it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    out_file = ::CreateFileW(W(stdout_file).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out_file == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "ChildProcess::Start: cannot create %s (error %lu)\n",
                   stdout_file.c_str(), ::GetLastError());
      return child;
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput =
      out_file != INVALID_HANDLE_VALUE ? out_file : InheritableStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritableStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command-line buffer, so a writable &line[0] is passed.
  // Passing wide_exe as the application name runs exactly that file, with no search of PATH.
  const BOOL ok = ::CreateProcessW(wide_exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &info);
  // The child holds its own copy by now, so the parent's handle can be closed.
  if (out_file != INVALID_HANDLE_VALUE) ::CloseHandle(out_file);
  if (!ok) {
    // Say why, or a test sees only a child that "exited" with -1.
    std::fprintf(stderr, "ChildProcess::Start: CreateProcessW failed with error %lu for %s\n",
                 ::GetLastError(), exe.c_str());
    return child;
  }
  ::CloseHandle(info.hThread);
  // Only a successful start fills impl_; the primary thread handle is already closed, so only the
  // process handle is kept.
  child.impl_ = new Impl;
  child.impl_->process = info.hProcess;
  child.impl_->id = info.dwProcessId;
  return child;
}

// Waits for the end, closes the process handle and gives the exit code; the object is empty then.
int ChildProcess::Wait() {
  if (impl_ == nullptr) return -1;
  if (!impl_->reaped) {
    ::WaitForSingleObject(impl_->process, INFINITE);
    ::GetExitCodeProcess(impl_->process, &impl_->exit_code);
    impl_->reaped = true;
  }
  const int code = static_cast<int>(impl_->exit_code);
  ::CloseHandle(impl_->process);
  delete impl_;
  impl_ = nullptr;
  return code;
}

void ChildProcess::Kill() {
  // Unlike the POSIX version, a Wait after Kill returns kKilledExitCode, not -1.
  if (impl_ == nullptr || impl_->reaped) return;
  ::TerminateProcess(impl_->process, kKilledExitCode);
  ::WaitForSingleObject(impl_->process, INFINITE);
  ::GetExitCodeProcess(impl_->process, &impl_->exit_code);
  impl_->reaped = true;
}

// Returns 0 when no child was started or after Wait has emptied the object.
std::uint32_t ChildProcess::pid() const { return impl_ != nullptr ? impl_->id : 0; }

}  // namespace testsupport
