// Test helpers for POSIX: folders, files, the program's own path, child processes (fork + exec).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace testsupport {

char Sep() { return '/'; }

// The base folder is OL_TEST_TMP when it is set and not empty, otherwise /tmp, so an unset
// variable gives the pattern "/tmp/ol-test-XXXXXX". mkdtemp rewrites the six X characters in
// place, which is why the pattern is copied into a writable, NUL-terminated buffer. An empty
// string means no folder was made.
std::string MakeTempDir() {
  const char* base = std::getenv("OL_TEST_TMP");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ol-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (::mkdtemp(buf.data()) == nullptr) return "";
  return buf.data();
}

// lstat does not follow links, so a symlink is unlinked itself and its target is left alone. A
// path that does not exist returns quietly, and every other failure is ignored.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    for (const auto& name : ListDir(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// Uses lstat, so a symlink whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Uses stat, which follows links, so a symlink to a folder counts as a folder.
bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one level only; it fails if the parent is missing or the path already exists.
bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Names come back in readdir order, unsorted, without "." and "..". A folder that cannot be opened
// gives an empty list.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string SelfPath() {
  char buf[4096];
  // readlink does not add a terminator, so one byte is kept free for it. Where /proc is absent the
  // result is "".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

// Sets 0700 after writing so the copy can be run as a program.
void CopyProgram(const std::string& from, const std::string& to) {
  WriteFile(to, ReadFile(from));
  ::chmod(to.c_str(), 0700);
}

std::string CurrentDir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

bool SetCurrentDir(const std::string& path) { return ::chdir(path.c_str()) == 0; }

// reaped records that waitpid has already collected the child, so it is never waited for twice;
// code holds the result that Wait reports.
struct ChildProcess::Impl {
  pid_t pid;
  bool reaped;
  int code;
};

ChildProcess ChildProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& stdout_file) {
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers stay valid in the child because fork gives it a copy of this memory, including
  // the strings in all.
  for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // If the file cannot be opened, the child keeps the parent's stdout.
    if (!stdout_file.empty()) {
      int fd = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::close(fd);
      }
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ChildProcess child;
  // When fork fails, the returned object is empty, so Wait returns -1 and pid returns 0.
  if (pid > 0) child.impl_ = new Impl{pid, false, 0};
  return child;
}

int ChildProcess::Wait() {
  if (impl_ == nullptr) return -1;
  if (!impl_->reaped) {
    int status = 0;
    // A wait interrupted by a signal is retried.
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    impl_->reaped = true;
    // A normal exit gives its 8-bit status; a child ended by a signal gives -1.
    impl_->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int code = impl_->code;
  // Freeing Impl empties the object, so a second Wait returns -1 at once.
  delete impl_;
  impl_ = nullptr;
  return code;
}

void ChildProcess::Kill() {
  // SIGKILL is followed by a wait so the child does not stay a zombie. A later Wait then returns
  // -1 without blocking.
  if (impl_ == nullptr || impl_->reaped) return;
  ::kill(impl_->pid, SIGKILL);
  int status = 0;
  while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  impl_->reaped = true;
  impl_->code = -1;
}

std::uint32_t ChildProcess::pid() const {
  return impl_ != nullptr ? static_cast<std::uint32_t>(impl_->pid) : 0;
}

}  // namespace testsupport
