// Log files: open, create, append, truncate, size, reading the head, renaming without replacing.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;

class FileTest : public testsupport::TempDirTest {};

TEST_F(FileTest, CreateNewThenOpenExistingAppends) {
  const std::u16string path = Utf16(PathOf("a.log"));
  platform::FileError error;
  EXPECT_FALSE(platform::File::OpenExisting(path, &error).valid());
  EXPECT_EQ(error, platform::FileError::kNotFound);

  platform::File created = platform::File::CreateNew(path, &error);
  ASSERT_TRUE(created.valid());
  EXPECT_TRUE(created.Append("ab", 2));
  EXPECT_FALSE(platform::File::CreateNew(path, &error).valid());
  EXPECT_EQ(error, platform::FileError::kExists);

  platform::File other = platform::File::OpenExisting(path, &error);
  ASSERT_TRUE(other.valid());
  EXPECT_TRUE(other.Append("cd", 2));
  EXPECT_TRUE(created.Append("ef", 2));  // both write at the end, never over each other
  created.Close();
  other.Close();
  EXPECT_EQ(testsupport::ReadFile(PathOf("a.log")), "abcdef");
  EXPECT_EQ(platform::FileSize(path), 6);
}

// A record in parts goes out whole, in order, at the end, as one Append would put it; empty parts
// add nothing, and more parts than a call takes are refused without writing anything.
TEST_F(FileTest, AppendPartsWritesOneRecordAtTheEnd) {
  const std::u16string path = Utf16(PathOf("parts.log"));
  platform::File file = platform::File::CreateNew(path);
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(file.Append("head\n", 5));
  const std::string big(70000, 'b');  // more than one page, so that parts cross pages
  const platform::File::Part parts[] = {{"one ", 4}, {"", 0}, {big.data(), big.size()}, {"\n", 1}};
  EXPECT_TRUE(file.AppendParts(parts, 4));
  EXPECT_TRUE(file.AppendParts(parts, 1));
  platform::File::Part tooMany[platform::File::kMaxParts + 1];
  for (auto& p : tooMany) p = {"x", 1};
  EXPECT_FALSE(file.AppendParts(tooMany, platform::File::kMaxParts + 1));
  file.Close();
  EXPECT_EQ(testsupport::ReadFile(PathOf("parts.log")), "head\none " + big + "\none ");
}

TEST_F(FileTest, MissingFolderAndFolderAsFile) {
  platform::FileError error;
  EXPECT_FALSE(platform::File::CreateNew(Utf16(PathOf("no") + testsupport::Sep() + "a.log"), &error)
                   .valid());
  EXPECT_EQ(error, platform::FileError::kNotFound);
  testsupport::MakeDir(PathOf("d"));
  EXPECT_FALSE(platform::File::OpenExisting(Utf16(PathOf("d")), &error).valid());
  EXPECT_EQ(error, platform::FileError::kAccessDenied);
  EXPECT_EQ(platform::FileSize(Utf16(PathOf("d"))), -1);
  EXPECT_EQ(platform::FileSize(Utf16(PathOf("none"))), -1);
  EXPECT_FALSE(platform::TruncateExisting(Utf16(PathOf("none"))));
  EXPECT_FALSE(testsupport::Exists(PathOf("none")));
}

TEST_F(FileTest, TruncateAndReadHead) {
  const std::string path = PathOf("b.log");
  testsupport::WriteFile(path, "\xFF\xFEhello");
  unsigned char head[2] = {0, 0};
  EXPECT_EQ(platform::ReadFileHead(Utf16(path), head, 2), 2);
  EXPECT_EQ(head[0], 0xFF);
  EXPECT_EQ(head[1], 0xFE);
  EXPECT_TRUE(platform::TruncateExisting(Utf16(path)));
  EXPECT_EQ(platform::FileSize(Utf16(path)), 0);
  EXPECT_EQ(platform::ReadFileHead(Utf16(path), head, 2), 0);
  EXPECT_EQ(platform::ReadFileHead(Utf16(PathOf("none")), head, 2), -1);
}

TEST_F(FileTest, RenameNeverReplaces) {
  testsupport::WriteFile(PathOf("from"), "1");
  testsupport::WriteFile(PathOf("taken"), "2");
  EXPECT_FALSE(platform::RenameNoReplace(Utf16(PathOf("from")), Utf16(PathOf("taken"))));
  EXPECT_EQ(testsupport::ReadFile(PathOf("taken")), "2");
  EXPECT_TRUE(platform::RenameNoReplace(Utf16(PathOf("from")), Utf16(PathOf("to"))));
  EXPECT_FALSE(testsupport::Exists(PathOf("from")));
  EXPECT_EQ(testsupport::ReadFile(PathOf("to")), "1");
  EXPECT_FALSE(platform::RenameNoReplace(u"", Utf16(PathOf("x"))));
  EXPECT_TRUE(platform::RemoveFile(Utf16(PathOf("to"))));
  EXPECT_FALSE(platform::RemoveFile(Utf16(PathOf("to"))));
}

}  // namespace
