// Windows: one file by the spellings only Windows has (letter case, the short name, the "\\?\"
// form) is one destination: each entry once in it.
#include "win_include.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "registry_files.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

class RegistryWinFileTest : public testsupport::TempDirTest {};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::towupper(static_cast<unsigned char>(c)));
  return text;
}

// The short (8.3) form of a folder's path; the path itself where the file system keeps none.
std::string ShortPath(const std::string& path) {
  const std::u16string wide = Utf16(path);
  wchar_t buffer[MAX_PATH];
  const DWORD n = ::GetShortPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()), buffer,
                                      MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return path;
  return Utf8(std::u16string(reinterpret_cast<const char16_t*>(buffer), n));
}

TEST_F(RegistryWinFileTest, OneFileByEveryWindowsSpellingGetsEachEntryOnce) {
  const std::string longFolder = PathOf("a folder with a long name");
  ASSERT_TRUE(testsupport::MakeDir(longFolder));
  const std::vector<std::string> spellings = {
      longFolder,
      Upper(longFolder),             // letter case
      ShortPath(longFolder),         // the short name (Wine makes one up)
      "\\\\?\\" + longFolder,        // no normalisation of the path
      longFolder + "\\sub\\..",
  };
  struct Case {
    const char* label;
    registryfiles::Change change;
    registryfiles::Counts want;
  };
  const Case cases[] = {
      {"nothing changes", registryfiles::Change::kNone, {1, 1, 0, 0}},
      {"the first moved away by SetLocation while registered",
       registryfiles::Change::kSetLocationAway, {1, 1, 0, 1}},
      {"registered again", registryfiles::Change::kReRegister, {1, 1, 0, 0}},
  };
  ASSERT_TRUE(testsupport::MakeDir(longFolder + "\\sub"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    registryfiles::Run("windows-spellings-" + std::to_string(n++), spellings, longFolder,
                       c.change, nullptr, c.want);
    testsupport::RemoveTree(longFolder + "\\one.log");
    testsupport::RemoveTree(longFolder + "\\other.log");
  }
}

}  // namespace
