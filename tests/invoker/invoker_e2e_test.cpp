// End-to-end tests: the real OrvaneLumoInvoker program, started as a child process against the
// sample updater library in each of its behaviours; the log file it writes is compared line by
// line (level, component, message) with what the invoker must log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using testsupport::Sep;

const char* const kComponent = "OrvaneLumoInvokerUtilityHelper";

// The messages of the invoker, blanks included.
const char* const kInitializing = "Initializing ";
const char* const kLoadFailed = "OrvaneLumoInvokerUtility :Unable to load pellix library from path ";
const char* const kWorkflowError = "OrvaneLumoInvokerUtility : Error encountered in Pellix WorkFlow ";
const char* const kNoGetLatest =
    "OrvaneLumoInvokerUtility :  Unable to find the handle to API "
    "Orvane_Lumo_GetLatestLumoApplication.";
const char* const kNoInvoke =
    "OrvaneLumoInvokerUtility : Unable to find the handle to API Orvane_Lumo_InvokeApplication.";
const char* const kNoReleaseRef =
    "OrvaneLumoInvokerUtility :Unable to find the handle to API Orvane_Lumo_ReleaseRef.";
const char* const kGetLatest = "OrvaneLumoInvokerUtility : inside getLatestLumoApplication";
const char* const kGetLatestError =
    "OrvaneLumoInvokerUtility : OrvaneLumo_GetLatestLumoApplication returned error code";
const char* const kWaitBegins = "OrvaneLumoInvokerUtility :inside waitForCFUCallBack.";
const char* const kWaitEnds = "OrvaneLumoInvokerUtility :  OrvaneLumo_CFUCallbackFn is invoked";
const char* const kCallbackError =
    "OrvaneLumoInvokerUtility :OrvaneLumo_CFUCallbackFn returned error code ";
const char* const kInvoke = "OrvaneLumoInvokerUtility : inside invokeLumoApplication.";
const char* const kInvokeError =
    "OrvaneLumoInvokerUtility : OrvaneLumo_InvokeApplication returned error code ";
const char* const kReleaseRef = "OrvaneLumoInvokerUtility : OrvaneLumo_ReleaseRef called.";
const char* const kFinalize = "OrvaneLumoInvokerUtility : inside finalize.";
const char* const kUnloaded = "OrvaneLumoInvokerUtility : unloaded pellix library";

struct Line {
  std::string level;  // the level field, e.g. "[ERROR]"
  std::string message;
  bool operator==(const Line& other) const {
    return level == other.level && message == other.message;
  }
};
Line Error(const std::string& message) { return {"[ERROR]", message}; }
Line Info(const std::string& message) { return {"[INFO]", message}; }

std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << line.level << " \"" << line.message << "\"";
}

// One line of the log file split into its fields: time | level | context x3 | source | tag x2 |
// thread | message.
struct Parsed {
  bool whole = false;
  std::vector<std::string> fields;  // the nine fields before the message
  std::string message;
};

Parsed Parse(const std::string& line) {
  Parsed parsed;
  std::size_t pos = 0;
  for (int i = 0; i < 9; ++i) {
    const std::size_t bar = line.find(" | ", pos);
    if (bar == std::string::npos) return parsed;
    parsed.fields.push_back(line.substr(pos, bar - pos));
    pos = bar + 3;
  }
  parsed.message = line.substr(pos);
  const std::string& thread = parsed.fields[8];
  parsed.whole = parsed.fields[0].size() == 21 && !thread.empty() &&
                 thread.find_first_not_of("0123456789") == std::string::npos &&
                 parsed.fields[2].empty() && parsed.fields[3].empty() &&
                 parsed.fields[4].empty() && parsed.fields[6].empty() && parsed.fields[7].empty();
  return parsed;
}

// The lines of a UTF-8 log file (byte order mark first, CR LF after every line).
std::vector<std::string> SplitLog(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string text = bytes;
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(text.compare(0, bom.size(), bom), 0) << "the log file starts with a byte order mark";
  if (text.compare(0, bom.size(), bom) == 0) text.erase(0, bom.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated last line: " << text.substr(pos);
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::string Dirname(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// A file of the build tree, given relative to its root with '/' (the build passes these), as a
// path of this platform.
std::string BuildTreePath(const std::string& relative) {
  std::string path = Dirname(testsupport::SelfPath()) + Sep() + OL_E2E_BUILD_ROOT + "/" + relative;
  std::replace(path.begin(), path.end(), '/', Sep());
  return path;
}
std::string InvokerProgram() { return BuildTreePath(OL_E2E_PROGRAM); }
std::string SampleLibrary(const std::string& variant) {
  return BuildTreePath(std::string(OL_E2E_SAMPLES) + "/" + platform::LibraryFileName(variant));
}

void CopyFile(const std::string& from, const std::string& to) {
  const std::string bytes = testsupport::ReadFile(from);
  ASSERT_FALSE(bytes.empty()) << "missing " << from;
  testsupport::WriteFile(to, bytes);
}

class InvokerEndToEndTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A Common Files folder of the test's own, with non-ASCII characters in its path.
    UseCommonFiles(PathOf("Com\xC3\xBAn Files \xE2\x82\xAC"));
    report_ = PathOf("updater-report.txt");
    SetVar("ORVANE_SAMPLE_UPDATER_REPORT", report_);
    SetVar("ORVANE_SAMPLE_UPDATER_MODE", "");
  }

  void TearDown() override {
    for (const std::string& name : set_vars_) testsupport::UnsetEnvVar(name);
    TempDirTest::TearDown();
  }

  void SetVar(const std::string& name, const std::string& value) {
    testsupport::SetEnvVar(name, value);
    set_vars_.push_back(name);
  }

  // POSIX reads $CommonProgramFiles; in the Wine prefix of these tests the shell's Common Files
  // folder is "%ORVANE_TEST_COMMON_FILES%" (set up by CMakeLists.txt).
  void UseCommonFiles(const std::string& folder) {
    common_files_ = folder;
    SetVar("CommonProgramFiles", folder);
    SetVar("ORVANE_TEST_COMMON_FILES", folder);
    std::u16string seen;
    ASSERT_TRUE(platform::GetCommonFilesFolder(seen));
    ASSERT_EQ(testsupport::Utf8(seen), folder)
        << "the Common Files folder cannot be redirected; under Wine run these tests through "
           "ctest, whose fixture prepares their prefix";
  }

  std::string MakerFolder() const { return common_files_ + Sep() + "Orvane"; }
  std::string ClientFolder() const { return MakerFolder() + Sep() + "OrvaneLumoClient"; }
  std::string LibraryPath() const {
    return ClientFolder() + Sep() + platform::LibraryFileName("OrvaneLumoUpdater");
  }

  void InstallLibrary(const std::string& variant = "OrvaneLumoUpdater") {
    testsupport::MakeDir(MakerFolder());
    testsupport::MakeDir(ClientFolder());
    CopyFile(SampleLibrary(variant), LibraryPath());
  }

  void RunInvoker(const std::string& program = InvokerProgram()) {
    testsupport::ChildProcess child = testsupport::ChildProcess::Start(program, {});
    ASSERT_TRUE(child.valid()) << program;
    EXPECT_EQ(child.Wait(), 0);
  }

  std::vector<Line> LogLines() const {
    std::vector<Line> lines;
    for (const std::string& text : SplitLog(testsupport::ReadFile(PathOf("orvanelumo.log")))) {
      const Parsed parsed = Parse(text);
      EXPECT_TRUE(parsed.whole) << "malformed line: " << text;
      if (!parsed.whole) continue;
      EXPECT_EQ(parsed.fields[5], kComponent) << text;
      lines.push_back({parsed.fields[1], parsed.message});
    }
    return lines;
  }

  // The lines the sample library wrote about the calls it received, in order.
  std::vector<std::string> Report() const {
    std::vector<std::string> lines;
    const std::string text = testsupport::ReadFile(report_);
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

  std::string common_files_;
  std::string report_;
  std::vector<std::string> set_vars_;
};

// `base` followed by nested folders of at most 100 characters, `length` units in all (ASCII).
std::string NestedPath(std::string path, std::size_t length, char fill) {
  while (path.size() < length) {
    const std::size_t remaining = length - path.size();  // the separator included
    std::size_t take = remaining - 1;
    if (remaining > 101) take = remaining - 101 >= 2 ? 100 : 50;
    path += Sep();
    path.append(take, fill);
  }
  return path;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

const std::vector<Line> kSuccessLog = {
    Info(kInitializing), Info(kGetLatest), Error(kWaitBegins), Error(kWaitEnds),
    Error(kInvoke),      Error(kReleaseRef), Error(kFinalize), Error(kUnloaded),
};

TEST_F(InvokerEndToEndTest, CallbackFromTheWorkerThreadLater) {
  InstallLibrary();
  RunInvoker();
  EXPECT_EQ(LogLines(), kSuccessLog);
  // The requests carried what the invoker puts in them, and every entry point was called once.
  const std::vector<std::string> report = Report();
  ASSERT_EQ(report.size(), 4u);
  EXPECT_EQ(report[0],
            "get-latest: kind 9, caller LumoInvokerUtility 4.5.0.814, reserved 0 0 0, mode later");
  EXPECT_TRUE(StartsWith(report[1], "check finished on the worker thread")) << report[1];
  EXPECT_EQ(report[2],
            "invoke: kind 9, caller LumoInvokerUtility, reserved 0: would launch OrvaneLumoClient "
            "4.6.1.120");
  EXPECT_EQ(report[3], "release-ref: released what the library held");
}

TEST_F(InvokerEndToEndTest, CallbackFromInsideGetLatest) {
  SetVar("ORVANE_SAMPLE_UPDATER_MODE", "inside");
  InstallLibrary();
  RunInvoker();
  EXPECT_EQ(LogLines(), kSuccessLog);
  EXPECT_EQ(Report().size(), 4u);
}

TEST_F(InvokerEndToEndTest, WorkflowOutcomesOfTheLibrary) {
  struct Case {
    const char* mode;
    std::vector<Line> log;
    std::size_t calls;  // report lines of the sample library
  };
  const Case cases[] = {
      {"get-latest-0",
       {Info(kInitializing), Info(kGetLatest), Error(std::string(kGetLatestError) + "0")},
       1},
      {"callback-5",
       {Info(kInitializing), Info(kGetLatest), Error(kWaitBegins), Error(kWaitEnds),
        Error(std::string(kCallbackError) + "5")},
       2},
      {"invoke-fail",
       {Info(kInitializing), Info(kGetLatest), Error(kWaitBegins), Error(kWaitEnds),
        Error(kInvoke), Error(std::string(kInvokeError) + "-1"), Error(kReleaseRef),
        Error(kFinalize), Error(kUnloaded)},
       4},
  };
  InstallLibrary();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    testsupport::RemoveTree(PathOf("orvanelumo.log"));
    testsupport::RemoveTree(report_);
    SetVar("ORVANE_SAMPLE_UPDATER_MODE", c.mode);
    RunInvoker();
    EXPECT_EQ(LogLines(), c.log);
    EXPECT_EQ(Report().size(), c.calls);
  }
}

TEST_F(InvokerEndToEndTest, NoLibraryCreatesTheMakerFolderOnly) {
  RunInvoker();
  EXPECT_EQ(LogLines(),
            (std::vector<Line>{Info(kInitializing), Error(kLoadFailed), Error(kWorkflowError)}));
  EXPECT_TRUE(testsupport::IsDir(MakerFolder()));
  EXPECT_FALSE(testsupport::Exists(ClientFolder()));
}

TEST_F(InvokerEndToEndTest, MissingExportStopsTheBinding) {
  struct Case {
    const char* variant;
    const char* message;
  };
  const Case cases[] = {
      {"OrvaneLumoUpdaterNoGetLatest", kNoGetLatest},
      {"OrvaneLumoUpdaterNoInvoke", kNoInvoke},
      {"OrvaneLumoUpdaterNoReleaseRef", kNoReleaseRef},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    testsupport::RemoveTree(PathOf("orvanelumo.log"));
    testsupport::RemoveTree(report_);
    InstallLibrary(c.variant);
    RunInvoker();
    EXPECT_EQ(LogLines(), (std::vector<Line>{Info(kInitializing), Error(c.message),
                                             Error(kWorkflowError)}));
    EXPECT_TRUE(Report().empty()) << "no entry point may be called";
  }
}

// A Common Files folder so long that the library path does not fit in 259 bytes: the cut path is
// never loaded, even when a working library sits there.
TEST_F(InvokerEndToEndTest, CutLibraryPathIsNeverLoaded) {
  const std::string tail = std::string(1, Sep()) + "Orvane" + Sep() + "OrvaneLumoClient" + Sep();
  struct Case {
    const char* name;
    std::size_t folderLength;
    bool makerFolderFits;
  };
  const Case cases[] = {
      // The cut path ends in "OrvaneLum" inside the client folder.
      {"library file name cut", 259 - tail.size() - 9, true},
      // Only part of the client folder name fits.
      {"client folder name cut", 259 - 7 - 8, true},
      // Not even the maker folder fits.
      {"maker folder cut", 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(PathOf("orvanelumo.log"));
    testsupport::RemoveTree(report_);
    const std::string folder = NestedPath(PathOf("cf"), c.folderLength, 'c');
    ASSERT_EQ(platform::CreateDirectoryTree(testsupport::Utf16(folder)),
              platform::CreateTreeResult::kCreated);
    UseCommonFiles(folder);
    const std::string cut = LibraryPath().substr(0, 259);
    if (c.makerFolderFits) {
      // A working library at the cut path, and at the cut path with the library extension, which
      // the Windows loader adds to a name without one.
      ASSERT_GT(cut.size(), MakerFolder().size());
      testsupport::MakeDir(MakerFolder());
      if (cut.size() > ClientFolder().size()) testsupport::MakeDir(ClientFolder());
      CopyFile(SampleLibrary("OrvaneLumoUpdater"), cut);
      CopyFile(SampleLibrary("OrvaneLumoUpdater"), cut + platform::LibraryFileName(""));
    }
    RunInvoker();
    EXPECT_EQ(LogLines(),
              (std::vector<Line>{Info(kInitializing), Error(kLoadFailed), Error(kWorkflowError)}));
    EXPECT_TRUE(Report().empty()) << "the library at the cut path must not be loaded";
    if (!c.makerFolderFits) {
      EXPECT_FALSE(testsupport::Exists(cut)) << "no cut maker folder";
    }
  }
}

// Makes a folder the current one for as long as it lives (children started meanwhile inherit it).
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : saved_(testsupport::CurrentDir()) {
    ok_ = !saved_.empty() && testsupport::SetCurrentDir(folder);
  }
  ~CurrentFolder() {
    if (ok_) testsupport::SetCurrentDir(saved_);
  }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// The updater library's own dependencies come from its own folder (and the system): a library of
// the same name planted in the current folder or beside the program is never loaded, neither in
// place of the one installed beside the updater library nor where that one is missing.
TEST_F(InvokerEndToEndTest, LibraryDependenciesComeFromItsOwnFolderOnly) {
  const std::string helper = platform::LibraryFileName("OrvaneLumoUpdaterHelper");
  const std::string planted = BuildTreePath(std::string(OL_E2E_SAMPLES) + "/planted/" + helper);
  // A copy of the program in a folder of its own with the planted helper beside it, started from
  // another folder that holds it too.
  const std::string programFolder = PathOf("program");
  const std::string currentFolder = PathOf("current");
  ASSERT_TRUE(testsupport::MakeDir(programFolder));
  ASSERT_TRUE(testsupport::MakeDir(currentFolder));
  const std::string program = InvokerProgram();
  const std::string copy =
      programFolder + Sep() + program.substr(program.find_last_of("/\\") + 1);
  testsupport::CopyProgram(program, copy);
  CopyFile(planted, programFolder + Sep() + helper);
  CopyFile(planted, currentFolder + Sep() + helper);
  InstallLibrary("OrvaneLumoUpdaterWithHelper");
  const std::string besideLibrary = ClientFolder() + Sep() + helper;

  struct Case {
    const char* name;
    const char* installed;  // the helper put beside the updater library, or null
    std::vector<Line> log;
    const char* helperReport;  // the sample library's first report line, or null: none
  };
  const std::vector<Line> loadFailed = {Info(kInitializing), Error(kLoadFailed),
                                        Error(kWorkflowError)};
  const Case cases[] = {
      {"helper beside the library", "OrvaneLumoUpdaterHelper", kSuccessLog,
       "helper: beside the library"},
      {"no helper beside the library", nullptr, loadFailed, nullptr},
      // The planted file is a working helper: installed beside the library, it is the one used.
      {"planted copy beside the library", "planted", kSuccessLog, "helper: planted"},
  };
  CurrentFolder current(currentFolder);
  ASSERT_TRUE(current.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(PathOf("orvanelumo.log"));
    testsupport::RemoveTree(report_);
    testsupport::RemoveTree(besideLibrary);
    if (c.installed != nullptr) {
      CopyFile(std::string(c.installed) == "planted" ? planted
                                                     : SampleLibrary("OrvaneLumoUpdaterHelper"),
               besideLibrary);
    }
    RunInvoker(copy);
    EXPECT_EQ(LogLines(), c.log);
    const std::vector<std::string> report = Report();
    if (c.helperReport == nullptr) {
      EXPECT_TRUE(report.empty()) << "the updater library must not have run: " << report[0];
    } else {
      ASSERT_FALSE(report.empty());
      EXPECT_EQ(report[0], c.helperReport);
      EXPECT_EQ(report.size(), 5u);
    }
  }
}

// Several invokers at once share the log file: every line whole, none lost.
TEST_F(InvokerEndToEndTest, SeveralInvokersShareOneLogFile) {
  constexpr int kInvokers = 6;
  SetVar("ORVANE_SAMPLE_UPDATER_MODE", "inside");
  InstallLibrary();
  std::vector<testsupport::ChildProcess> children;
  for (int i = 0; i < kInvokers; ++i) {
    children.push_back(testsupport::ChildProcess::Start(InvokerProgram(), {}));
    ASSERT_TRUE(children.back().valid());
  }
  for (auto& child : children) EXPECT_EQ(child.Wait(), 0);

  const std::vector<Line> lines = LogLines();
  EXPECT_EQ(lines.size(), kSuccessLog.size() * kInvokers);
  std::map<std::string, int> seen;
  for (const Line& line : lines) ++seen[line.level + " " + line.message];
  for (const Line& line : kSuccessLog) {
    EXPECT_EQ(seen[line.level + " " + line.message], kInvokers) << line;
  }
}

// Without a usable place for the log file the workflow still runs, and no file of a cut name is
// written.
TEST_F(InvokerEndToEndTest, WithoutAUsableLogPathTheWorkflowRunsUnlogged) {
  struct Case {
    const char* name;
    std::size_t length;
    bool create;
  };
  const Case cases[] = {
      // The folder fits, but not with the log file name after it.
      {"log path would be cut", 250, true},
      // The platform cannot give a folder this long.
      {"no temporary folder", 300, false},
  };
  InstallLibrary();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(report_);
    const std::string temp = NestedPath(PathOf(c.create ? "t" : "u"), c.length, 't');
    if (c.create) {
      ASSERT_EQ(platform::CreateDirectoryTree(testsupport::Utf16(temp)),
                platform::CreateTreeResult::kCreated);
    }
    for (const char* var : {"TMPDIR", "TMP", "TEMP"}) SetVar(var, temp);
    RunInvoker();
    if (c.create) {
      EXPECT_TRUE(testsupport::ListDir(temp).empty());
    }
    EXPECT_EQ(Report().size(), 4u) << "the workflow runs without a log";
  }
}

}  // namespace
