// The temporary and Common Files folders, existence tests and folder creation.
#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/path.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

class FoldersTest : public testsupport::TempDirTest {};

TEST_F(FoldersTest, TempFolderFollowsTheEnvironmentWithATrailingSeparator) {
  std::u16string tmp;
  ASSERT_TRUE(platform::GetTempFolder(tmp));
  EXPECT_EQ(Utf8(tmp), dir() + testsupport::Sep());
}

TEST_F(FoldersTest, ExistenceFolderTestAndCreation) {
  const std::string file = PathOf("f.txt");
  testsupport::WriteFile(file, "x");
  EXPECT_TRUE(platform::PathExists(Utf16(file)));
  EXPECT_TRUE(platform::PathExists(Utf16(dir())));
  EXPECT_FALSE(platform::PathExists(Utf16(PathOf("missing"))));
  EXPECT_FALSE(platform::PathExists(u""));
  EXPECT_TRUE(platform::IsDirectory(Utf16(dir())));
  EXPECT_FALSE(platform::IsDirectory(Utf16(file)));

  const std::string child = PathOf("a");
  EXPECT_TRUE(platform::MakeDirectory(Utf16(child)));
  EXPECT_FALSE(platform::MakeDirectory(Utf16(child)));  // exists
  const std::string deep = PathOf("x") + testsupport::Sep() + "y";
  EXPECT_FALSE(platform::MakeDirectory(Utf16(deep)));  // parent missing: nothing made
  EXPECT_FALSE(testsupport::Exists(PathOf("x")));

  EXPECT_EQ(platform::CreateDirectoryTree(Utf16(deep)), platform::CreateTreeResult::kCreated);
  EXPECT_TRUE(testsupport::IsDir(deep));
  EXPECT_EQ(platform::CreateDirectoryTree(Utf16(deep)), platform::CreateTreeResult::kAlreadyExists);
  EXPECT_EQ(platform::CreateDirectoryTree(Utf16(file)), platform::CreateTreeResult::kAlreadyExists);
}

TEST_F(FoldersTest, CommonFilesFolderHasNoTrailingSeparator) {
  std::u16string common;
  ASSERT_TRUE(platform::GetCommonFilesFolder(common));
  ASSERT_FALSE(common.empty());
  EXPECT_NE(common.back(), platform::PathSeparator());
  EXPECT_TRUE(platform::IsDirectory(common));
}

}  // namespace
