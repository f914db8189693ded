// The target registry and the Logger: registration counts, dispatch by name and kind, the
// Logger's null rules and source name, and the whole road into a file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "ivra/log_target_default.h"
#include "ivra/log_target_registry.h"
#include "ivra/logger.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "test_support.h"

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

// One call that reached a target.
struct Call {
  // Address of the target that received the call; the tests compare it with their own targets to
  // check which ones a dispatch reached and in what order.
  const void* target;
  // True when the char16_t overload of WriteEntry received the call, false for the char overload.
  bool wide;
  int level;
  std::string context;  // context1..3 and the source name, joined by '/'
  std::string tag1;
  std::string tag2;
  std::string message;  // the format applied to the target's own copy of the list
  std::uint64_t timeMs;
};

// One record shared by every RecordingTarget; it outlives each test, so RegistryTest::SetUp clears
// it and tests clear it again before counting afresh.
std::vector<Call>& Calls() {
  static std::vector<Call> calls;
  return calls;
}

// A null pointer becomes "<null>", so a null argument stays distinct from an empty string;
// Dispatch's null second context, for example, makes the context "a/<null>/c/s".
std::string Text(const char16_t* s) { return s == nullptr ? "<null>" : Utf8(s); }
std::string Text(const char* s) { return s == nullptr ? "<null>" : s; }

// A target that records what reaches it.
class RecordingTarget : public ivra::LogTargetBase {
 public:
  explicit RecordingTarget(const char16_t* name, bool openResult = true, bool closeResult = true)
      : openResult_(openResult), closeResult_(closeResult) {
    name_ = name;
    threshold_ = INT_MIN;  // every entry: one below a target's threshold does not reach it
  }
  // Reports success without touching the file, so this target never writes anything to disk.
  bool OpenLogFile(platform::File&) override { return true; }
  // Counts every call and returns the chosen result; Register calls it each time, so registering
  // twice gives 2 opens, and a false result makes Register fail without creating an entry.
  bool Open() override {
    ++opens;
    return openResult_;
  }
  // Counts every call; its result becomes Unregister's result, yet the target is removed either
  // way.
  bool Close() override {
    ++closes;
    return closeResult_;
  }
  bool WriteEntry(int level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                  const char16_t* source, const char* tag1, const char* tag2, const char* format,
                  std::va_list* args, std::uint64_t timeMs) override {
    // Keeps "<no list>" when there is no list or no format, so such a call is still recorded
    // without formatting anything.
    char buffer[256] = "<no list>";
    if (args != nullptr && format != nullptr) {
      platform::FormatNarrowV(buffer, sizeof buffer, format, *args);
    }
    Calls().push_back({this, false, level, Contexts(c1, c2, c3, source), Text(tag1), Text(tag2),
                       buffer, timeMs});
    return true;
  }
  bool WriteEntry(int level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                  const char16_t* source, const char16_t* tag1, const char16_t* tag2,
                  const char16_t* format, std::va_list* args, std::uint64_t timeMs) override {
    char16_t buffer[256] = u"<no list>";
    if (args != nullptr && format != nullptr) {
      // The size is a count of char16_t units, 256, not sizeof, which would give the size in
      // bytes.
      platform::FormatWideV(buffer, 256, format, *args);
    }
    Calls().push_back({this, true, level, Contexts(c1, c2, c3, source), Text(tag1), Text(tag2),
                       Utf8(buffer), timeMs});
    return true;
  }

  int opens = 0;
  int closes = 0;

 private:
  static std::string Contexts(const char16_t* c1, const char16_t* c2, const char16_t* c3,
                              const char16_t* source) {
    // With no contexts and source "Component", this yields "///Component", the value
    // LoggerOperationsReachTheirKindAndLevel expects.
    return Text(c1) + "/" + Text(c2) + "/" + Text(c3) + "/" + Text(source);
  }
  bool openResult_;
  bool closeResult_;
};

// Records the calls that reach LogV, then logs as usual.
class SpyLogger : public ivra::Logger {
 public:
  using ivra::Logger::Logger;
  // Records "level|tag1|tag2" before forwarding, so tests see what Logger's level methods hand to
  // LogV; Warn("w1", "w") gives "40|w1|".
  void LogV(int level, const char* tag1, const char* tag2, const char* format,
            std::va_list args) override {
    seen.push_back(std::to_string(level) + "|" + Text(tag1) + "|" + Text(tag2));
    ivra::Logger::LogV(level, tag1, tag2, format, args);
  }
  // Same as the narrow overload, with "|wide" added so the two kinds can be told apart in one
  // list.
  void LogV(int level, const char16_t* tag1, const char16_t* tag2, const char16_t* format,
            std::va_list args) override {
    seen.push_back(std::to_string(level) + "|" + Text(tag1) + "|" + Text(tag2) + "|wide");
    ivra::Logger::LogV(level, tag1, tag2, format, args);
  }
  std::vector<std::string> seen;
};

// Registry entries live as long as the process: every test takes names of its own.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls().clear(); }
  // Bound to the process-wide singleton, which keeps its entries between tests; InstanceIsOne
  // checks that Instance returns this same object.
  ivra::LogTargetRegistry& registry = *ivra::LogTargetRegistry::Instance();
};

// Sends fixed values (level 30, contexts "a", null, "c", source "s", tags "t1" and null, time
// 1234), so tests can check that each reaches a target unchanged. The list lives only until va_end
// below.
void Dispatch(const char16_t* name, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ivra::LogTargetRegistry::Instance()->Dispatch(name, 30, u"a", nullptr, u"c", u"s", "t1", nullptr,
                                                format, &args, 1234);
  va_end(args);
}

TEST_F(RegistryTest, InstanceIsOne) {
  EXPECT_EQ(ivra::LogTargetRegistry::Instance(), &registry);
}

TEST_F(RegistryTest, RegisteringTwiceOpensTwiceListsOnce) {
  RecordingTarget target(u"reg-twice");
  EXPECT_TRUE(registry.Register(&target));
  EXPECT_TRUE(registry.Register(&target));
  EXPECT_EQ(target.opens, 2);
  // Two Registers leave the target listed once, and RegistrationCount follows that listing, not
  // the number of opens.
  EXPECT_EQ(target.RegistrationCount(), 1);
  EXPECT_EQ(registry.TargetCount(u"reg-twice"), 1u);

  EXPECT_TRUE(registry.Unregister(&target));
  EXPECT_EQ(target.closes, 1);
  EXPECT_EQ(target.RegistrationCount(), 0);
  // The entry stays, with an empty list; a dispatch under it does nothing.
  EXPECT_TRUE(registry.HasEntry(u"reg-twice"));
  EXPECT_EQ(registry.TargetCount(u"reg-twice"), 0u);
  Dispatch(u"reg-twice", "x");
  EXPECT_TRUE(Calls().empty());
  // Not listed any more: false, nothing changes.
  EXPECT_FALSE(registry.Unregister(&target));
  EXPECT_EQ(target.closes, 1);

  // A later Register appends to the remaining entry.
  EXPECT_TRUE(registry.Register(&target));
  EXPECT_EQ(registry.TargetCount(u"reg-twice"), 1u);
  Dispatch(u"reg-twice", "y");
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_TRUE(registry.Unregister(&target));
}

TEST_F(RegistryTest, BadAndUnknownTargets) {
  EXPECT_FALSE(registry.Register(nullptr));
  EXPECT_FALSE(registry.Unregister(nullptr));
  RecordingTarget unknown(u"reg-never-registered");
  // A name with no entry counts as success, and Close is not called.
  EXPECT_TRUE(registry.Unregister(&unknown));  // its name has no entry
  EXPECT_EQ(unknown.closes, 0);

  RecordingTarget failing(u"reg-open-fails", false);
  // A failing Open makes Register return false and leaves no entry under the name.
  EXPECT_FALSE(registry.Register(&failing));
  EXPECT_EQ(failing.RegistrationCount(), 0);
  EXPECT_FALSE(registry.HasEntry(u"reg-open-fails"));
  Dispatch(u"reg-open-fails", "x");
  EXPECT_TRUE(Calls().empty());

  // A failing Close is the result of Unregister; the target is removed all the same.
  RecordingTarget closeFails(u"reg-close-fails", true, false);
  ASSERT_TRUE(registry.Register(&closeFails));
  EXPECT_FALSE(registry.Unregister(&closeFails));
  EXPECT_EQ(registry.TargetCount(u"reg-close-fails"), 0u);

  // A null name and an unknown name both reach no target.
  Dispatch(nullptr, "x");
  Dispatch(u"reg-no-such-name", "x");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(RegistryTest, TargetsOfOneNameInOrderEachWithItsOwnList) {
  RecordingTarget first(u"reg-order");
  RecordingTarget second(u"reg-order");
  // Names are compared case-sensitively: "REG-ORDER" gets its own entry, so the dispatch below
  // reaches only the two lower-case targets.
  RecordingTarget otherCase(u"REG-ORDER");
  ASSERT_TRUE(registry.Register(&first));
  ASSERT_TRUE(registry.Register(&second));
  ASSERT_TRUE(registry.Register(&otherCase));
  EXPECT_EQ(registry.TargetCount(u"reg-order"), 2u);
  EXPECT_EQ(registry.TargetCount(u"REG-ORDER"), 1u);

  // Both targets record "one 2 three", so each one formatted a usable argument list.
  Dispatch(u"reg-order", "%s %d %s", "one", 2, "three");
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[0].target, &first);
  EXPECT_EQ(Calls()[1].target, &second);
  for (const Call& call : Calls()) {
    EXPECT_FALSE(call.wide);
    EXPECT_EQ(call.message, "one 2 three");
    EXPECT_EQ(call.context, "a/<null>/c/s");
    EXPECT_EQ(call.tag1, "t1");
    EXPECT_EQ(call.tag2, "<null>");
    EXPECT_EQ(call.timeMs, 1234u);
  }

  // Removing the first keeps the order of the rest.
  EXPECT_TRUE(registry.Unregister(&first));
  Calls().clear();
  Dispatch(u"reg-order", "z");
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].target, &second);
  EXPECT_TRUE(registry.Unregister(&second));
  EXPECT_TRUE(registry.Unregister(&otherCase));
}

TEST_F(RegistryTest, LoggerOperationsReachTheirKindAndLevel) {
  RecordingTarget target(u"log-ops");
  ASSERT_TRUE(registry.Register(&target));
  // The name is given as narrow text and Name() returns it as UTF-16.
  SpyLogger logger("log-ops");
  EXPECT_EQ(logger.Name(), u"log-ops");
  ASSERT_TRUE(logger.SetSourceName("Component"));

  logger.Trace("t %d", 1);
  logger.Trace(u"t %d", 2);
  logger.Debug("d");
  logger.Debug(u"d");
  logger.Info("i %s", "x");
  logger.Info(u"i %s", u"x");
  logger.Warn("w1", "w");
  logger.Warn(u"w1", u"w");
  // A null tag shows up in seen as empty, "50||", not as "<null>".
  logger.Error(nullptr, "e");
  logger.Error(static_cast<const char16_t*>(nullptr), u"e");
  logger.Fatal("", "f");
  logger.Fatal(u"", u"f");
  logger.Log(35, "a", "b", "l %d", 35);
  logger.Log(35, u"a", u"b", u"l %d", 35);
  // A negative level is still passed on and recorded, since the target's threshold is INT_MIN.
  logger.Log(-7, nullptr, nullptr, "neg");

  // Trace, Debug, Info, Warn, Error and Fatal map to levels 10, 20, 30, 40, 50 and 60.
  const std::vector<std::string> want = {
      "10||", "10|||wide", "20||", "20|||wide", "30||", "30|||wide", "40|w1|", "40|w1||wide",
      "50||", "50|||wide", "60||", "60|||wide", "35|a|b", "35|a|b|wide", "-7||"};
  EXPECT_EQ(logger.seen, want);
  ASSERT_EQ(Calls().size(), want.size());
  const char* messages[] = {"t 1", "t 2", "d", "d", "i x", "i x", "w", "w", "e", "e", "f", "f",
                            "l 35", "l 35", "neg"};
  for (std::size_t i = 0; i < Calls().size(); ++i) {
    SCOPED_TRACE(i);
    // Calls alternate narrow and wide up to index 13; the last one, Log(-7), is narrow.
    EXPECT_EQ(Calls()[i].wide, i % 2 == 1 && i < 14);
    EXPECT_EQ(Calls()[i].message, messages[i]);
    EXPECT_EQ(Calls()[i].context, "///Component");
    // Time is 0 on every call made through the Logger, while Dispatch passes 1234.
    EXPECT_EQ(Calls()[i].timeMs, 0u);
  }
  EXPECT_TRUE(registry.Unregister(&target));
}

TEST_F(RegistryTest, LoggerNullRulesAndSourceName) {
  RecordingTarget target(u"log-nulls");
  ASSERT_TRUE(registry.Register(&target));
  SpyLogger logger("log-nulls");

  // A null format never reaches LogV.
  logger.Info(static_cast<const char*>(nullptr));
  logger.Info(static_cast<const char16_t*>(nullptr));
  logger.Warn("tag", static_cast<const char*>(nullptr));
  logger.Log(30, u"a", u"b", static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(logger.seen.empty());
  EXPECT_TRUE(Calls().empty());

  // A null tag is handed on exactly as an empty one.
  logger.Warn(nullptr, "x");
  logger.Warn("", "x");
  ASSERT_EQ(logger.seen.size(), 2u);
  EXPECT_EQ(logger.seen[0], logger.seen[1]);
  // The recorded tags are "", not "<null>", so the Logger passed empty text to the target.
  EXPECT_EQ(Calls()[0].tag1, "");
  EXPECT_EQ(Calls()[0].tag2, "");

  EXPECT_FALSE(logger.SetSourceName(nullptr));
  EXPECT_EQ(logger.SourceName(), u"");
  EXPECT_TRUE(logger.SetSourceName("first"));
  EXPECT_TRUE(logger.SetSourceName("second"));  // replaces, not appends
  EXPECT_FALSE(logger.SetSourceName(nullptr));
  logger.Info("a");
  // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, while the two-byte é converts normally.
  EXPECT_TRUE(logger.SetSourceName("caf\xC3\xA9 \xFF"));
  EXPECT_EQ(logger.SourceName(), u"caf\u00E9 \uFFFD");
  EXPECT_TRUE(logger.SetSourceName("ab"));
  EXPECT_EQ(logger.SourceName(), u"ab");
  EXPECT_TRUE(logger.SetSourceName(""));
  logger.Info("b");
  // Calls()[2] is Info("a"), logged while the rejected null left "second" in place; Calls()[3] is
  // Info("b") with the empty source name.
  EXPECT_EQ(Calls()[2].context, "///second");
  EXPECT_EQ(Calls()[3].context, "///");
  // The same text again, and text changed in place at the same address: compared by content.
  char name[] = "Alpha";
  EXPECT_TRUE(logger.SetSourceName(name));
  EXPECT_TRUE(logger.SetSourceName(name));
  EXPECT_EQ(logger.SourceName(), u"Alpha");
  name[0] = 'B';
  EXPECT_TRUE(logger.SetSourceName(name));
  EXPECT_EQ(logger.SourceName(), u"Blpha");
  // Shortening in place gives "Blph", so the Logger reads the text again and does not keep its
  // length.
  name[4] = '\0';
  EXPECT_TRUE(logger.SetSourceName(name));
  EXPECT_EQ(logger.SourceName(), u"Blph");
  EXPECT_TRUE(logger.SetSourceName("caf\xC3\xA9"));
  EXPECT_TRUE(logger.SetSourceName("caf\xC3\xA9"));
  EXPECT_EQ(logger.SourceName(), u"caf\u00E9");
  EXPECT_FALSE(logger.SetSourceName(nullptr));
  EXPECT_EQ(logger.SourceName(), u"caf\u00E9");
  EXPECT_TRUE(logger.SetSourceName(""));
  EXPECT_EQ(logger.SourceName(), u"");
  EXPECT_TRUE(registry.Unregister(&target));
}

TEST_F(RegistryTest, LoggersMeetTargetsByNameOnly) {
  // Both Loggers are created before their target exists; they find it by name once it is
  // registered.
  ivra::Logger early("log-late-target");
  ivra::Logger twin("log-late-target");
  early.Info("before");  // no target yet: nothing happens
  RecordingTarget target(u"log-late-target");
  ASSERT_TRUE(registry.Register(&target));
  early.Info("after");
  twin.Info("twin");
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[0].message, "after");
  EXPECT_EQ(Calls()[1].message, "twin");
  EXPECT_TRUE(registry.Unregister(&target));
  // A Logger that has reached its name's entry follows every later change of its list.
  early.Info("gone");
  EXPECT_EQ(Calls().size(), 2u);
  RecordingTarget second(u"log-late-target");
  ASSERT_TRUE(registry.Register(&second));
  // Targets are appended, so dispatch follows registration order: second first, then target.
  ASSERT_TRUE(registry.Register(&target));
  early.Info("again");
  ASSERT_EQ(Calls().size(), 4u);
  EXPECT_EQ(Calls()[2].target, &second);
  EXPECT_EQ(Calls()[3].target, &target);
  EXPECT_EQ(Calls()[3].message, "again");
  EXPECT_TRUE(registry.Unregister(&second));
  EXPECT_TRUE(registry.Unregister(&target));
  Calls().clear();

  // A null name is the empty name.
  ivra::Logger nameless(nullptr);
  EXPECT_EQ(nameless.Name(), u"");
  RecordingTarget emptyNamed(u"");
  ASSERT_TRUE(registry.Register(&emptyNamed));
  nameless.Info("to the empty name");
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_TRUE(registry.Unregister(&emptyNamed));
}

class LoggerToFileTest : public testsupport::TempDirTest {};

TEST_F(LoggerToFileTest, MessagesReachTheFile) {
  ivra::LogTargetDefault target("log-file");
  target.SetEncoding(0);
  // The result of SetLocation is not checked; Register below opens the file and must succeed.
  target.SetLocation(u"orvanelumo.log", Utf16(dir()).c_str());
  // Threshold 0 lets both Debug (20) and Error (50) through.
  target.SetThreshold(0);
  ASSERT_TRUE(ivra::LogTargetRegistry::Instance()->Register(&target));
  EXPECT_TRUE(target.IsOpen());
  EXPECT_EQ(target.RegistrationCount(), 1);
  ivra::Logger logger("log-file");
  logger.SetSourceName("OrvaneLumoInvokerUtilityHelper");
  // The text is a %s argument, so its "%" and "%d" appear literally in the file instead of being
  // formatted.
  logger.Error("", "%s", "OrvaneLumoInvokerUtility : 100% done %d");
  logger.Debug(u"wide %d", 5);
  EXPECT_TRUE(ivra::LogTargetRegistry::Instance()->Unregister(&target));
  EXPECT_FALSE(target.IsOpen());
  // Logged after Unregister closed the target, so it adds no line; the size check below confirms
  // this.
  logger.Info("after unregistering");

  const std::string text = testsupport::ReadFile(PathOf("orvanelumo.log"));
  const std::string tid = std::to_string(platform::CurrentThreadId());
  // After a 21-byte time prefix, the fields are separated by " | ": level, three empty contexts,
  // source, two empty tags, thread id and message. That makes nine separators, the number
  // MessageOf skips.
  const std::string first = " | [ERROR] |  |  |  | OrvaneLumoInvokerUtilityHelper |  |  | " + tid +
                            " | OrvaneLumoInvokerUtility : 100% done %d\r\n";
  const std::string second =
      " | [DEBUG] |  |  |  | OrvaneLumoInvokerUtilityHelper |  |  | " + tid + " | wide 5\r\n";
  // A 3-byte UTF-8 mark, then per line a 21-byte time prefix plus the rest; the prefixes are not
  // compared, only their length.
  ASSERT_EQ(text.size(), 3 + 21 + first.size() + 21 + second.size());
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.substr(24, first.size()), first);
  // The second line starts after the first and its own 21-byte prefix, so it is read from that
  // point to the end.
  EXPECT_EQ(text.substr(24 + first.size() + 21), second);
}

}  // namespace
