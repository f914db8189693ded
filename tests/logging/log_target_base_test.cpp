// Target settings: thresholds from the marker files, and placing the log file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivra/log_target_default.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

// Each test works in the fixture's temporary folder; Dir gives that folder as UTF-16, the form
// SetLocation takes for its folder argument.
class LogTargetSettingsTest : public testsupport::TempDirTest {
 protected:
  std::u16string Dir() const { return Utf16(dir()); }
};

// Marker files are written before the target is built, so the constructor sees them. For example,
// IVRA.debug together with kel.trace gives 20 rather than 10. Every other setting a new target
// reports stays at its default: file IVRA.log, encoding 1, closed, no registrations, no path.
TEST_F(LogTargetSettingsTest, MarkerFilesOfTheDefaultName) {
  struct Case {
    std::vector<const char*> markers;
    int want;
  };
  const Case cases[] = {
      {{}, 30},
      {{"IVRA.trace"}, 10},
      {{"kel.debug"}, 20},
      {{"IVRA.debug", "kel.trace"}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.markers));
    for (const char* m : c.markers) testsupport::WriteFile(PathOf(m), "");
    ivra::LogTargetDefault target("ZEM");
    EXPECT_EQ(target.Threshold(), c.want);
    EXPECT_EQ(Utf8(target.FileName()), "IVRA.log");
    EXPECT_EQ(target.Encoding(), 1);
    EXPECT_FALSE(target.IsOpen());
    EXPECT_EQ(target.RegistrationCount(), 0);
    EXPECT_TRUE(target.FilePath().empty());
    // Removing the markers keeps one case's files from changing the next case's threshold.
    for (const char* m : c.markers) testsupport::RemoveTree(PathOf(m));
  }
}

// Once the file is placed as orvanelumo.log, markers named after its stem or kel override the
// level passed to SetThreshold. For example, asked 50 with kel.debug gives 20, and asked 5 with
// kel.trace gives 10. With orvanelumo.debug alone, though, asked 0 stays 0.
TEST_F(LogTargetSettingsTest, MarkerFilesOfAPlacedFile) {
  struct Case {
    std::vector<const char*> files;
    std::vector<const char*> folders;
    int asked;
    int want;
  };
  const Case cases[] = {
      {{}, {}, 0, 0},
      {{"orvanelumo.debug"}, {}, 0, 0},
      {{"orvanelumo.trace"}, {}, 0, 10},
      {{"orvanelumo.trace"}, {}, 50, 10},
      {{"kel.debug"}, {}, 50, 20},
      {{"kel.debug", "orvanelumo.trace"}, {}, 50, 10},
      {{"kel.trace"}, {}, 5, 10},
      {{"kel.trace", "orvanelumo.debug"}, {}, 50, 20},  // the per-file debug marker comes first
      {{"IVRA.trace"}, {}, 40, 40},                     // markers of the old name no longer count
      {{}, {"orvanelumo.trace"}, 40, 10},               // a folder counts as a marker
      {{}, {"kel.debug"}, 70, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files) + testing::PrintToString(c.folders));
    const std::string logs = PathOf("logs");
    // Made again every round, because the cleanup at the end of each case deletes everything in
    // the temporary folder, this folder included.
    ASSERT_TRUE(testsupport::MakeDir(logs));
    ivra::LogTargetDefault target("ZEM");
    ASSERT_TRUE(target.SetLocation(u"orvanelumo.log", Utf16(logs).c_str()));
    for (const char* m : c.files) testsupport::WriteFile(PathOf(m), "");
    for (const char* m : c.folders) ASSERT_TRUE(testsupport::MakeDir(PathOf(m)));
    // Markers live in the temporary folder, not beside the log file.
    testsupport::WriteFile(logs + testsupport::Sep() + "orvanelumo.trace", "");
    // The threshold is set only after the markers exist, so this call is where they take effect.
    target.SetThreshold(c.asked);
    EXPECT_EQ(target.Threshold(), c.want);
    // Clears the markers, the logs folder and the log file, so each case starts from an empty
    // folder.
    for (const std::string& name : testsupport::ListDir(dir())) {
      testsupport::RemoveTree(PathOf(name));
    }
  }
}

TEST_F(LogTargetSettingsTest, SetLocationPlacesAndCreatesTheFile) {
  const std::string logs = PathOf("logs");
  ASSERT_TRUE(testsupport::MakeDir(logs));

  // A null name keeps the current file name, in the folder given; a new file holds only its mark.
  ivra::LogTargetDefault target("ZEM");
  // SetLocation creates the file and writes the mark of the target's encoding, which defaults to
  // UTF-16 (FF FE), but it does not open the target.
  ASSERT_TRUE(target.SetLocation(nullptr, Utf16(logs).c_str()));
  const std::string ivra = logs + testsupport::Sep() + "IVRA.log";
  EXPECT_EQ(Utf8(target.FilePath()), ivra);
  EXPECT_EQ(testsupport::ReadFile(ivra), "\xFF\xFE");
  EXPECT_TRUE(target.IsLocationValid());
  EXPECT_FALSE(target.IsOpen());

  ivra::LogTargetDefault utf8("ZEM");
  // The encoding is set before SetLocation because the mark is written when the file is created.
  utf8.SetEncoding(0);
  ASSERT_TRUE(utf8.SetLocation(u"orvanelumo.log", Utf16(logs).c_str()));
  EXPECT_EQ(Utf8(utf8.FileName()), "orvanelumo.log");
  EXPECT_EQ(testsupport::ReadFile(logs + testsupport::Sep() + "orvanelumo.log"), "\xEF\xBB\xBF");
}

TEST_F(LogTargetSettingsTest, SetLocationInTheTemporaryFolderCreatesIt) {
  const std::string temp = PathOf("a") + testsupport::Sep() + "b";
  // All three variables point at the nested folder a/b, which does not exist yet. An empty folder
  // argument must then create both levels.
  for (const char* var : {"TMPDIR", "TMP", "TEMP"}) testsupport::SetEnvVar(var, temp);
  ivra::LogTargetDefault target("ZEM");
  ASSERT_TRUE(target.SetLocation(u"orvanelumo.log", u""));
  EXPECT_TRUE(testsupport::IsDir(temp));
  const std::string file = temp + testsupport::Sep() + "orvanelumo.log";
  EXPECT_EQ(Utf8(target.FilePath()), file);
  EXPECT_EQ(testsupport::ReadFile(file), "\xFF\xFE");

  // Open places a file that has no location yet in the temporary folder as well.
  ivra::LogTargetDefault unplaced("ZEM");
  // Open succeeds with no earlier SetLocation and places the default file name in that folder.
  ASSERT_TRUE(unplaced.Open());
  EXPECT_EQ(Utf8(unplaced.FilePath()), temp + testsupport::Sep() + "IVRA.log");
  EXPECT_TRUE(testsupport::Exists(temp + testsupport::Sep() + "IVRA.log"));
}

TEST_F(LogTargetSettingsTest, BadLocationsFailAndOpenFailsAfterThem) {
  const std::string logs = PathOf("logs");
  ASSERT_TRUE(testsupport::MakeDir(logs));
  ASSERT_TRUE(testsupport::MakeDir(PathOf("adir.log")));
  const std::string sep(1, testsupport::Sep());
  struct Case {
    const char* what;
    std::u16string name;
    std::u16string folder;
  };
  const Case cases[] = {
      {"name with a separator", Utf16("sub" + sep + "x.log"), Utf16(logs)},
      {"name with a colon", u"c:x.log", Utf16(logs)},
      {"missing folder", u"x.log", Utf16(PathOf("missing"))},
      {"path is a folder", u"adir.log", Utf16(dir())},
      {"path too long", std::u16string(250, u'n') + u".log", Utf16(logs)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ivra::LogTargetDefault target("ZEM");
    // After each failure, IsLocationValid and Open both report false until a good location is set.
    EXPECT_FALSE(target.SetLocation(c.name.c_str(), c.folder.c_str()));
    EXPECT_FALSE(target.IsLocationValid());
    EXPECT_FALSE(target.Open());
    EXPECT_FALSE(target.IsOpen());
    // A later good location makes the target usable again.
    EXPECT_TRUE(target.SetLocation(u"good.log", Utf16(logs).c_str()));
    EXPECT_TRUE(target.Open());
  }
  // Failed SetLocation calls create nothing under logs. Only the file from the good location in
  // each round remains.
  EXPECT_EQ(testsupport::ListDir(logs), std::vector<std::string>{"good.log"});
}

TEST_F(LogTargetSettingsTest, SetLocationFailsWithoutATemporaryFolder) {
  // A temporary folder that does not fit the path limit cannot be used.
  const std::string tooLong = PathOf(std::string(300, 't'));
  for (const char* var : {"TMPDIR", "TMP", "TEMP"}) testsupport::SetEnvVar(var, tooLong);
  ivra::LogTargetDefault target("ZEM");
  // A null folder also means the temporary folder, so the unusable temporary path makes this call
  // fail.
  EXPECT_FALSE(target.SetLocation(u"orvanelumo.log", nullptr));
  EXPECT_FALSE(target.Open());
}

TEST_F(LogTargetSettingsTest, OpenTargetSwitchesToTheNewFile) {
  const std::string first = PathOf("first");
  const std::string second = PathOf("second");
  ASSERT_TRUE(testsupport::MakeDir(first));
  ASSERT_TRUE(testsupport::MakeDir(second));
  ivra::LogTargetDefault target("ZEM");
  target.SetEncoding(0);
  // The same file name in two folders, so only the folder decides where each line goes.
  ASSERT_TRUE(target.SetLocation(u"orvanelumo.log", Utf16(first).c_str()));
  ASSERT_TRUE(target.Open());
  target.WriteEntry(30, nullptr, nullptr, nullptr, nullptr, "", "", "one", nullptr, 0);
  // Moving the location while open keeps the target open and redirects later entries to the new
  // file.
  ASSERT_TRUE(target.SetLocation(u"orvanelumo.log", Utf16(second).c_str()));
  EXPECT_TRUE(target.IsOpen());
  target.WriteEntry(30, nullptr, nullptr, nullptr, nullptr, "", "", "two", nullptr, 0);
  const std::string a = testsupport::ReadFile(first + testsupport::Sep() + "orvanelumo.log");
  const std::string b = testsupport::ReadFile(second + testsupport::Sep() + "orvanelumo.log");
  EXPECT_NE(a.find("| one\r\n"), std::string::npos);
  EXPECT_EQ(a.find("two"), std::string::npos);
  // The second file is created by the move and gets the UTF-8 mark of the target's encoding 0.
  EXPECT_EQ(b.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(b.find("| two\r\n"), std::string::npos);
  EXPECT_EQ(b.find("one"), std::string::npos);
}

}  // namespace
