// Windows-only file tests: sharing modes of the log's opens, and what is not a file on disk.
#include "win_include.h"

#include <string>

#include "platform/file.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;

class FileWinTest : public testsupport::TempDirTest {};

HANDLE OpenRaw(const std::string& path, DWORD access) {
  const std::u16string wide = Utf16(path);
  return ::CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ReadFileHead shares reading only, so any open handle with write access makes it fail, whether
// it came from platform::File or a plain CreateFileW; a reader does not.
TEST_F(FileWinTest, ReadFileHeadFailsWhileAnotherHandleCanWrite) {
  const std::string path = PathOf("head.log");
  testsupport::WriteFile(path, "\xEF\xBB\xBFline");
  char buffer[16] = {};
  ASSERT_EQ(platform::ReadFileHead(Utf16(path), buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "\xEF\xBB\xBF");

  {
    platform::File writer = platform::File::OpenExisting(Utf16(path));
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(platform::ReadFileHead(Utf16(path), buffer, 3), -1);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  HANDLE raw_writer = OpenRaw(path, GENERIC_WRITE);
  ASSERT_NE(raw_writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::ReadFileHead(Utf16(path), buffer, 3), -1);
  ::CloseHandle(raw_writer);

  HANDLE raw_reader = OpenRaw(path, GENERIC_READ);
  ASSERT_NE(raw_reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::ReadFileHead(Utf16(path), buffer, sizeof buffer), 7);
  ::CloseHandle(raw_reader);
}

// While ReadFileHead's deny-write handle would be open, a writer cannot open the file; the
// log's own opens share reading and writing, so two writers coexist.
TEST_F(FileWinTest, WritersShareTheFileWithEachOtherAndWithReaders) {
  const std::string path = PathOf("shared.log");
  platform::FileError error = platform::FileError::kOther;
  platform::File first = platform::File::CreateNew(Utf16(path), &error);
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(error, platform::FileError::kNone);
  platform::File second = platform::File::OpenExisting(Utf16(path), &error);
  ASSERT_TRUE(second.valid());
  EXPECT_TRUE(first.Append("ab", 2));
  EXPECT_TRUE(second.Append("cd", 2));  // moves to the end first, so nothing is overwritten
  EXPECT_TRUE(first.Append("ef", 2));
  EXPECT_EQ(platform::FileSize(Utf16(path)), 6);
  EXPECT_EQ(testsupport::ReadFile(path), "abcdef");
  EXPECT_TRUE(platform::TruncateExisting(Utf16(path)));
  EXPECT_EQ(platform::FileSize(Utf16(path)), 0);
}

// A device or a pipe at the path is refused like a folder: writing would go nowhere and reading a
// pipe would wait for ever.
TEST_F(FileWinTest, DevicesAndPipesAreNotFiles) {
  const std::u16string pipe_name = u"\\\\.\\pipe\\ol-file-test-" +
                                   Utf16(std::to_string(::GetCurrentProcessId()));
  HANDLE pipe = ::CreateNamedPipeW(reinterpret_cast<const wchar_t*>(pipe_name.c_str()),
                                   PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                   512, 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const std::u16string& path : {std::u16string(u"NUL"), pipe_name}) {
    SCOPED_TRACE(testsupport::Utf8(path));
    platform::FileError error = platform::FileError::kNone;
    EXPECT_FALSE(platform::File::OpenExisting(path, &error).valid());
    EXPECT_EQ(error, platform::FileError::kAccessDenied);
    char buffer[4];
    EXPECT_EQ(platform::ReadFileHead(path, buffer, sizeof buffer), -1);
    EXPECT_EQ(platform::FileSize(path), -1);
  }
  ::CloseHandle(pipe);
  platform::FileError error = platform::FileError::kNone;
  EXPECT_FALSE(platform::File::OpenExisting(Utf16(dir()), &error).valid());
  EXPECT_EQ(error, platform::FileError::kAccessDenied);
}

}  // namespace
