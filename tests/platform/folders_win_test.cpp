// Windows-only folder tests: the temporary and Common Files folders as the system gives them.
#include "win_include.h"

#include <shlobj.h>

#include <cerrno>
#include <string>

#include "platform/folders.h"
#include "platform/handle.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

class FoldersWinTest : public testsupport::TempDirTest {};

std::u16string FromWide(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The fixture points TMP and TEMP at its folder: GetTempFolder reads them afresh and keeps
// GetTempPathW's trailing backslash.
TEST_F(FoldersWinTest, TempFolderFollowsTmpWithTrailingBackslash) {
  std::u16string folder;
  ASSERT_TRUE(platform::GetTempFolder(folder));
  EXPECT_EQ(Utf8(folder), dir() + "\\");

  wchar_t system[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, system);
  EXPECT_EQ(folder, std::u16string(reinterpret_cast<const char16_t*>(system), n));

  // TMP wins over TEMP, as GetTempPathW has it.
  const std::string other = PathOf("other");
  ASSERT_TRUE(testsupport::MakeDir(other));
  testsupport::SetEnvVar("TMP", other);
  ASSERT_TRUE(platform::GetTempFolder(folder));
  EXPECT_EQ(Utf8(folder), other + "\\");
}

// A temporary folder that does not fit 259 units is refused rather than cut.
TEST_F(FoldersWinTest, TempFolderTooLongFails) {
  struct Case {
    std::size_t length;  // of the TMP value, without the backslash GetTempPathW adds
    bool ok;
  };
  const Case cases[] = {{257, true}, {258, true}, {259, false}, {300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string value = "C:\\" + std::string(c.length - 3, 'x');
    testsupport::SetEnvVar("TMP", value);
    std::u16string folder = u"unchanged";
    EXPECT_EQ(platform::GetTempFolder(folder), c.ok);
    if (c.ok) {
      EXPECT_EQ(Utf8(folder), value + "\\");
    } else {
      EXPECT_EQ(folder, u"unchanged");
    }
  }
}

// The Common Files folder is the shell's, without a trailing backslash, and exists afterwards.
TEST_F(FoldersWinTest, CommonFilesFolderIsTheShellsAndExists) {
  std::u16string folder;
  ASSERT_TRUE(platform::GetCommonFilesFolder(folder));
  wchar_t shell[MAX_PATH] = {};
  ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, shell), S_OK);
  EXPECT_EQ(folder, FromWide(shell));
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), u'\\');
  EXPECT_NE(Utf8(folder).find("Common Files"), std::string::npos) << Utf8(folder);
  EXPECT_TRUE(platform::IsDirectory(folder));
}

// A 32-bit process on 64-bit Windows (the product) is given the 32-bit Common Files folder,
// "...\Program Files (x86)\Common Files", the value of the registry's 32-bit view, which such a
// process reads; a 64-bit process (or one on 32-bit Windows) gets "...\Program Files\Common Files".
TEST_F(FoldersWinTest, CommonFilesFolderIsThatOfTheProcesssOwnView) {
  BOOL wow64 = FALSE;
  ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
  std::u16string folder;
  ASSERT_TRUE(platform::GetCommonFilesFolder(folder));
  const std::string want =
      wow64 ? "\\Program Files (x86)\\Common Files" : "\\Program Files\\Common Files";
  const std::string got = Utf8(folder);
  ASSERT_GE(got.size(), want.size()) << got;
  EXPECT_EQ(got.substr(got.size() - want.size()), want) << (wow64 ? "32-bit on 64-bit" : "native");

  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof(value);
  ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion",
                           L"CommonFilesDir", RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(folder, FromWide(value));
}

// Folder creation: one level, a whole tree, and the shell's codes for what exists already.
TEST_F(FoldersWinTest, CreateFoldersAndReportWhatExists) {
  const std::string tree = PathOf("a\\b\\c");
  errno = 0;
  EXPECT_FALSE(platform::MakeDirectory(Utf16(tree)));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform::CreateDirectoryTree(Utf16(tree)), platform::CreateTreeResult::kCreated);
  EXPECT_TRUE(platform::IsDirectory(Utf16(tree)));
  EXPECT_EQ(platform::CreateDirectoryTree(Utf16(tree)),
            platform::CreateTreeResult::kAlreadyExists);
  const std::string file = PathOf("file");
  testsupport::WriteFile(file, "x");
  EXPECT_EQ(platform::CreateDirectoryTree(Utf16(file)), platform::CreateTreeResult::kAlreadyExists);
  EXPECT_FALSE(platform::IsDirectory(Utf16(file)));
  EXPECT_TRUE(platform::PathExists(Utf16(file)));
  EXPECT_EQ(platform::CreateDirectoryTree(Utf16(file + "\\below")),
            platform::CreateTreeResult::kFailed);
  // A relative path is refused by the shell.
  EXPECT_EQ(platform::CreateDirectoryTree(u"relative\\x"), platform::CreateTreeResult::kFailed);
  // An embedded NUL would make Windows act on the text before it.
  EXPECT_FALSE(platform::PathExists(Utf16(file) + u'\0' + u"x"));
  EXPECT_FALSE(platform::MakeDirectory(Utf16(PathOf("n")) + u'\0' + u"x"));
  EXPECT_FALSE(testsupport::Exists(PathOf("n")));
}

}  // namespace
