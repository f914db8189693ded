// POSIX: files and mutexes stay private to the user and never follow planted links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/named_mutex.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;

// Fixture whose PathOf gives each test its paths; every check below reads the result back with
// stat or lstat instead of trusting the return value.
class PosixSecurityTest : public testsupport::TempDirTest {};

TEST_F(PosixSecurityTest, NewFilesArePrivate) {
  const std::string path = PathOf("p.log");
  ASSERT_TRUE(platform::File::CreateNew(Utf16(path)).valid());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permission bits are compared: 0600
  // means read and write for the owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PosixSecurityTest, NewFoldersAreNotWritableByOthersWhateverTheUmask) {
  // The invoker's maker folder is made so: with umask 000 a folder of mode 0777 would let anyone
  // plant a library in it.
  const std::string folder = PathOf("Orvane");
  // With the mask at 0 the folder's mode is exactly what MakeDirectory asks for. The mask is
  // restored before ASSERT_TRUE, because a failing assert returns early and would leave umask 0
  // for later tests.
  const mode_t saved = ::umask(0);
  const bool made = platform::MakeDirectory(Utf16(folder));
  ::umask(saved);
  ASSERT_TRUE(made);
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // 0755 lets others read and enter the folder but not write into it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(PosixSecurityTest, LinksAndFifosAtTheLogPathAreRefused) {
  const std::string target = PathOf("target");
  testsupport::WriteFile(target, "keep");
  const std::string link = PathOf("link.log");
  // A link at the log path points at a file holding "keep".
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  platform::FileError error;
  EXPECT_FALSE(platform::File::OpenExisting(Utf16(link), &error).valid());
  // The refusal is reported as access denied, not as a missing file.
  EXPECT_EQ(error, platform::FileError::kAccessDenied);
  EXPECT_FALSE(platform::File::CreateNew(Utf16(link), &error).valid());
  EXPECT_FALSE(platform::TruncateExisting(Utf16(link)));
  // The target still reads "keep", so neither CreateNew nor TruncateExisting wrote or truncated
  // through the link.
  EXPECT_EQ(testsupport::ReadFile(target), "keep");

  const std::string dangling = PathOf("dangling.log");
  ASSERT_EQ(::symlink(PathOf("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(platform::File::CreateNew(Utf16(dangling)).valid());
  EXPECT_FALSE(testsupport::Exists(PathOf("nowhere")));

  const std::string fifo = PathOf("fifo.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain read-only open of a FIFO waits for a writer, so following it here would hang the test.
  EXPECT_FALSE(platform::File::OpenExisting(Utf16(fifo)).valid());  // and does not block
  unsigned char head[2];
  // -1 means the FIFO gives no head bytes.
  EXPECT_EQ(platform::ReadFileHead(Utf16(fifo), head, 2), -1);
}

TEST(PosixNamedMutex, FolderAndFilesArePrivateAndForeignObjectsRefused) {
  // NowMs makes the name new on each run, so objects left by earlier runs cannot meet it.
  const std::string name = "ol-sec-" + std::to_string(platform::NowMs()) + ".log";
  platform::NamedMutexHandle mine = platform::NamedMutexHandle::CreateOrOpen(Utf16(name));
  ASSERT_TRUE(mine.valid());
  const std::string folder = "/dev/shm/ivra-" + std::to_string(::geteuid());
  struct stat st;
  // lstat does not follow links, so S_ISDIR and the mode describe the entry itself.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A mutex's file is named "m3." followed by the mutex name.
  const std::string file = folder + "/m3." + name;
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted under a mutex's file name is not followed.
  const std::string planted = "ol-sec-link-" + std::to_string(platform::NowMs());
  const std::string planted_file = folder + "/m3." + planted;
  const std::string victim = testsupport::MakeTempDir() + "/victim";
  testsupport::WriteFile(victim, "");
  // The link is planted before CreateOrOpen is called; the victim staying empty shows nothing was
  // written through it.
  ASSERT_EQ(::symlink(victim.c_str(), planted_file.c_str()), 0);
  EXPECT_FALSE(platform::NamedMutexHandle::CreateOrOpen(Utf16(planted)).valid());
  EXPECT_EQ(testsupport::ReadFile(victim), "");
  ::unlink(planted_file.c_str());

  // Another user's object of the name is refused (needs root to make one).
  if (::geteuid() == 0) {
    const std::string foreign = "ol-sec-foreign-" + std::to_string(platform::NowMs());
    const std::string foreign_file = folder + "/m3." + foreign;
    int fd = ::open(foreign_file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The file is handed to an owner other than the running user, then CreateOrOpen must refuse
    // it.
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    EXPECT_FALSE(platform::NamedMutexHandle::CreateOrOpen(Utf16(foreign)).valid());
    ::unlink(foreign_file.c_str());
  }
}

}  // namespace
