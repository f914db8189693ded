// Windows-only: the portable path edits (Windows style) against the shell's own path functions.
#include "win_include.h"

#include <shlwapi.h>
// shlwapi.h maps these names to its A or W functions; here they must name ours.
#undef PathAppend
#undef PathFindExtension
#undef PathRemoveExtension
#undef PathAddExtension
#undef PathRenameExtension
#undef PathRemoveFileSpec
#undef PathFindFileName
#undef PathIsFileSpec

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path.h"
#include "test_support.h"

namespace {

using platform::PathStyle;
using testsupport::Utf16;
using testsupport::Utf8;

// The shell gets a buffer far larger than kMaxPath, so that a shell function that writes more than
// it should shows as a difference instead of corrupting the test.
constexpr std::size_t kShellBuffer = 4 * MAX_PATH;

struct ShellBuffer {
  explicit ShellBuffer(const std::u16string& text) {
    text.copy(reinterpret_cast<char16_t*>(units), text.size());
    units[text.size()] = L'\0';
  }
  wchar_t* get() { return units; }
  std::u16string text() const { return std::u16string(reinterpret_cast<const char16_t*>(units)); }
  wchar_t units[kShellBuffer] = {};
};

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::string Show(const std::u16string& text) {
  if (text.size() <= 40) return "\"" + Utf8(text) + "\"";
  return "\"" + Utf8(text.substr(0, 12)) + "...(" + std::to_string(text.size()) + " units)..." +
         Utf8(text.substr(text.size() - 12)) + "\"";
}

// Paths the program meets (log files in a temporary folder, stamped names), the shell's special
// forms (drives, UNC, bare names), and lengths around the 260-unit limit.
std::vector<std::u16string> Paths() {
  std::vector<std::u16string> paths = {
      u"", u"a", u"C:", u"C:\\", u"C:\\Temp", u"C:\\Temp\\", u"C:\\Temp\\orvanelumo.log",
      u"C:\\Temp\\kel.trace", u"C:\\Temp\\orvanelumo 12-14-2024 14-05-09",
      u"C:\\Temp\\orvanelumo 12-14-2024 14-05-09.log", u"a/b", u"a/b.txt", u"C:/Temp/x.log",
      u"a.b c", u"a. b", u"C:\\Temp\\a.b ", u"C:\\Temp\\ .txt", u"a.b.log", u"C:\\a.b\\log",
      u"C:\\a.b\\", u"\\\\server\\share", u"\\\\server\\share\\", u"\\\\server\\share\\f.log",
      u"\\\\server", u"\\", u"\\a", u"\\a.txt", u".log", u"a.", u".", u"..", u"C:a.txt",
      u"C:\\.", u"dir\\.hidden", u"a\\\\b", u"x:y", u"C:\\Temp\\a..b", u"\\\\?\\C:\\a.txt",
      u"\\\\?\\C:\\", u"\\\\?\\C:", u"\\\\?\\C:\\a\\b", u"\\\\?\\UNC\\server\\share\\f",
      u"\\\\?\\UNC\\server\\share"};
  // "C:\xxx" of 255..259 units, and the same with an extension at the end.
  for (std::size_t length = 255; length <= 259; ++length) {
    paths.push_back(u"C:\\" + std::u16string(length - 3, u'x'));
    paths.push_back(u"C:\\" + std::u16string(length - 7, u'x') + u".log");
  }
  return paths;
}

const std::vector<std::u16string> kMore = {
    u"", u"b", u"\\b", u"\\\\b", u"b\\", u"orvanelumo.log", u"kel.trace", u"..\\b", u".\\b",
    u"C:\\x", u"C:x", u"/b", u"b/c", u"a b.log", std::u16string(250, u'y')};

const std::vector<std::u16string> kExtensions = {u"", u".log", u"log", u".trace", u".a.b",
                                                 u" .x", std::u16string(8, u'e')};

// One line per input on which our result and the shell's differ.
class Differences {
 public:
  void Check(const std::string& call, const std::string& ours, const std::string& shell) {
    if (ours != shell) lines_ += call + ": ours " + ours + ", shell " + shell + "\n";
  }
  const std::string& lines() const { return lines_; }

 private:
  std::string lines_;
};

std::string Result(bool ok, const std::u16string& path) {
  return std::string(ok ? "true " : "false ") + Show(path);
}

// PathAppendW joins through PathCombineW, which also canonicalizes the result: "." and ".."
// components are resolved ("C:\Temp" + "..\b" gives "C:\b", "a" + "..\b" gives "\b"), and a
// bare "" or "X:" gains a backslash. Ours joins literally; Windows resolves those components the
// same way when the path is opened, and the program only appends plain file names.
bool ShellCanonicalizes(const std::u16string& path, const std::u16string& more) {
  const auto dot_component = [](const std::u16string& text) {
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = std::min(text.find(u'\\', begin), text.size());
      const std::u16string part = text.substr(begin, end - begin);
      if (part == u"." || part == u"..") return true;
      if (end == text.size()) return false;
      begin = end + 1;
    }
  };
  const bool bare_root = path.empty() || (path.size() == 2 && path[1] == u':');
  return dot_component(path) || dot_component(more) || (more.empty() && bare_root);
}

TEST(PathShellComparison, AppendPath) {
  Differences diff;
  for (const std::u16string& path : Paths()) {
    for (const std::u16string& more : kMore) {
      std::u16string ours = path;
      const bool ours_ok = platform::PathAppend(ours, more, PathStyle::kWindows);
      ShellBuffer shell(path);
      const bool shell_ok = ::PathAppendW(shell.get(), Wide(more)) != FALSE;
      // Where the result does not fit, both fail; the shell then leaves an empty path, ours
      // leaves the path as it was.
      if (!ours_ok && !shell_ok) {
        EXPECT_EQ(ours, path);
        continue;
      }
      if (ShellCanonicalizes(path, more)) {
        EXPECT_EQ(ours_ok, shell_ok) << Show(path) << " + " << Show(more);
        continue;
      }
      diff.Check("PathAppend(" + Show(path) + ", " + Show(more) + ")", Result(ours_ok, ours),
                 Result(shell_ok, shell.text()));
    }
  }
  EXPECT_TRUE(diff.lines().empty()) << diff.lines();
}

TEST(PathShellComparison, FindRemoveAddRenameExtension) {
  Differences diff;
  for (const std::u16string& path : Paths()) {
    const std::size_t ours_at = platform::PathFindExtension(path, PathStyle::kWindows);
    const std::size_t shell_at =
        static_cast<std::size_t>(::PathFindExtensionW(Wide(path)) - Wide(path));
    diff.Check("PathFindExtension(" + Show(path) + ")", std::to_string(ours_at),
               std::to_string(shell_at));

    std::u16string ours = path;
    platform::PathRemoveExtension(ours, PathStyle::kWindows);
    ShellBuffer shell(path);
    ::PathRemoveExtensionW(shell.get());
    diff.Check("PathRemoveExtension(" + Show(path) + ")", Show(ours), Show(shell.text()));

    for (const std::u16string& ext : kExtensions) {
      std::u16string added = path;
      const bool added_ok = platform::PathAddExtension(added, ext, PathStyle::kWindows);
      ShellBuffer shell_added(path);
      const bool shell_added_ok = ::PathAddExtensionW(shell_added.get(), Wide(ext)) != FALSE;
      diff.Check("PathAddExtension(" + Show(path) + ", " + Show(ext) + ")",
                 Result(added_ok, added), Result(shell_added_ok, shell_added.text()));

      std::u16string renamed = path;
      const bool renamed_ok = platform::PathRenameExtension(renamed, ext, PathStyle::kWindows);
      ShellBuffer shell_renamed(path);
      const bool shell_renamed_ok =
          ::PathRenameExtensionW(shell_renamed.get(), Wide(ext)) != FALSE;
      diff.Check("PathRenameExtension(" + Show(path) + ", " + Show(ext) + ")",
                 Result(renamed_ok, renamed), Result(shell_renamed_ok, shell_renamed.text()));
    }
  }
  EXPECT_TRUE(diff.lines().empty()) << diff.lines();
}

TEST(PathShellComparison, RemoveFileSpecFindFileNameIsFileSpec) {
  Differences diff;
  for (const std::u16string& path : Paths()) {
    std::u16string ours = path;
    const bool ours_ok = platform::PathRemoveFileSpec(ours, PathStyle::kWindows);
    ShellBuffer shell(path);
    const bool shell_ok = ::PathRemoveFileSpecW(shell.get()) != FALSE;
    diff.Check("PathRemoveFileSpec(" + Show(path) + ")", Result(ours_ok, ours),
               Result(shell_ok, shell.text()));

    const std::u16string_view name = platform::PathFindFileName(path, PathStyle::kWindows);
    const std::size_t ours_at = static_cast<std::size_t>(name.data() - path.data());
    const std::size_t shell_at =
        static_cast<std::size_t>(::PathFindFileNameW(Wide(path)) - Wide(path));
    diff.Check("PathFindFileName(" + Show(path) + ")", std::to_string(ours_at),
               std::to_string(shell_at));

    const bool ours_spec = platform::PathIsFileSpec(path, PathStyle::kWindows);
    const bool shell_spec = ::PathIsFileSpecW(Wide(path)) != FALSE;
    diff.Check("PathIsFileSpec(" + Show(path) + ")", ours_spec ? "true" : "false",
               shell_spec ? "true" : "false");
  }
  EXPECT_TRUE(diff.lines().empty()) << diff.lines();
}

}  // namespace
