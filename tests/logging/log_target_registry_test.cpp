// The registry's destinations: each file once by its identity whatever its spelling and through
// every change of file, the journal once per name, no allocation per line, a target destroyed
// while listed, and the writers' wait for readers.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ivra/log_target_default.h"
#include "ivra/log_target_journal.h"
#include "ivra/log_target_registry.h"
#include "ivra/logger.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "registry_files.h"
#include "test_support.h"

// Counts the allocations of the thread that asks for it (the per-line tests below).
namespace {
thread_local bool t_countAllocations = false;
thread_local long t_allocations = 0;
}  // namespace

// GCC sees the malloc behind these and the free behind the deletes as a mismatched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (t_countAllocations) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_countAllocations) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ivra {

// The two steps of a reader, taken apart (a reader held up between them).
struct NameEntryTestAccess {
  static unsigned PhaseNow(LogTargetRegistry::NameEntry& entry) { return entry.PhaseNow(); }
  static std::atomic<long>* CountIn(LogTargetRegistry::NameEntry& entry, unsigned phase) {
    return entry.CountIn(phase);
  }
  static const TargetList* List(LogTargetRegistry::NameEntry& entry) {
    return entry.list_.load();
  }
  static unsigned Phase(LogTargetRegistry::NameEntry& entry) { return entry.phase_.load(); }
};

}  // namespace ivra

namespace {

using testsupport::Utf16;
using testsupport::Utf8;

// A target that counts what reaches it and claims the destination it is given.
class CountingTarget : public ivra::LogTargetBase {
 public:
  CountingTarget(const std::u16string& name, std::uint64_t destination, int threshold = 0) {
    name_ = name;
    threshold_ = threshold;
    Place(destination);
  }
  ~CountingTarget() override { LeaveRegistry(); }
  // 0: no file (shares with none).
  void Place(std::uint64_t destination) {
    NoteFile(destination == 0 ? platform::FileIdentity{}
                              : platform::FileIdentity{7, destination, 1});
  }
  bool OpenLogFile(platform::File&) override { return true; }
  bool Open() override { return true; }
  bool Close() override { return true; }
  bool WriteEntry(int, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                  const char*, const char*, const char*, std::va_list*, std::uint64_t) override {
    writes.fetch_add(1);
    return true;
  }
  bool WriteEntry(int, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                  const char16_t*, const char16_t*, const char16_t*, std::va_list*,
                  std::uint64_t) override {
    writes.fetch_add(1);
    return true;
  }
  std::atomic<int> writes{0};
};

// A journal target that counts instead of sending (as if journald listened).
class CountingJournal : public ivra::LogTargetJournal {
 public:
  explicit CountingJournal(const char* name, const char* identifier)
      : ivra::LogTargetJournal(name, identifier) {
    SetThreshold(0);
  }
  bool Open() override { return true; }
  bool WriteEntry(int, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                  const char*, const char*, const char*, std::va_list*, std::uint64_t) override {
    ++writes;
    return true;
  }
  int writes = 0;
};

std::u16string UniqueName(const char* stem) {
  static int n = 0;
  return Utf16(std::string(stem) + "-" + std::to_string(n++));
}

// Targets of one name with one destination write each entry once between them: the first of them
// (in registration order) whose threshold admits the entry; through the registry and a Logger
// alike, and after a destination changes while the targets are listed.
TEST(RegistryDestinationTest, EachDestinationGetsEachEntryOnceByTheFirstTargetThatAdmitsIt) {
  struct Placed {
    std::uint64_t destination;
    int threshold;
  };
  struct Case {
    const char* label;
    std::vector<Placed> targets;
    std::vector<int> writes;  // per target, of one entry at level 30
  };
  const Case cases[] = {
      {"two on one file: the first writes", {{1, 0}, {1, 0}}, {1, 0}},
      {"two files among three: one target each writes", {{1, 0}, {2, 0}, {1, 0}}, {1, 1, 0}},
      {"the first on the file above the level: the next one on it writes",
       {{1, 50}, {1, 0}}, {0, 1}},
      {"no file: each writes", {{0, 0}, {0, 0}}, {1, 1}},
      {"six on one file: one writes", {{3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}},
       {1, 0, 0, 0, 0, 0}},
      {"none admits: none writes", {{1, 40}, {2, 50}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string name = UniqueName("destination");
    std::vector<std::unique_ptr<CountingTarget>> targets;
    for (const Placed& placed : c.targets) {
      targets.push_back(
          std::make_unique<CountingTarget>(name, placed.destination, placed.threshold));
      ASSERT_TRUE(ivra::LogTargetRegistry::Instance()->Register(targets.back().get()));
    }
    ivra::Logger logger(Utf8(name).c_str());
    logger.Info("%s", "through the logger");
    ivra::LogTargetRegistry::Instance()->Dispatch(name.c_str(), 30, u"", u"", u"", u"", "", "",
                                                  "through the registry", nullptr, 0);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(targets[i]->writes.load(), 2 * c.writes[i]) << "target " << i;
    }
  }
}

TEST(RegistryDestinationTest, ADestinationChangedWhileListedCountsFromTheNextEntry) {
  const std::u16string name = UniqueName("moved");
  CountingTarget first(name, 1);
  CountingTarget second(name, 1);
  ivra::LogTargetRegistry& registry = *ivra::LogTargetRegistry::Instance();
  ASSERT_TRUE(registry.Register(&first));
  ASSERT_TRUE(registry.Register(&second));
  ivra::Logger logger(Utf8(name).c_str());
  logger.Info("shared");
  EXPECT_EQ(first.writes + second.writes, 1);
  first.Place(2);  // as SetLocation does on a listed target
  logger.Info("apart");
  EXPECT_EQ(first.writes, 2);
  EXPECT_EQ(second.writes, 1);
  second.Place(2);
  logger.Info("together again");
  EXPECT_EQ(first.writes, 3);
  EXPECT_EQ(second.writes, 1);
  EXPECT_TRUE(registry.Unregister(&first));
  EXPECT_TRUE(registry.Unregister(&second));
}

// The journal is one destination: journal targets of one name (one per service) send each entry
// once, whatever their identifiers; a file target of the name still writes its own.
TEST(RegistryDestinationTest, JournalTargetsOfOneNameSendEachEntryOnce) {
  const std::u16string name = UniqueName("journal");
  CountingJournal one(Utf8(name).c_str(), "one");
  CountingJournal two(Utf8(name).c_str(), "two");
  CountingTarget file(name, 9);
  ivra::LogTargetRegistry& registry = *ivra::LogTargetRegistry::Instance();
  for (ivra::LogTargetBase* target : std::vector<ivra::LogTargetBase*>{&one, &two, &file}) {
    ASSERT_TRUE(registry.Register(target));
  }
  ivra::Logger logger(Utf8(name).c_str());
  for (int i = 0; i < 3; ++i) logger.Error("", "entry %d", i);
  EXPECT_EQ(one.writes + two.writes, 3);
  EXPECT_EQ(file.writes, 3);
  EXPECT_TRUE(registry.Unregister(&one));
  logger.Error("", "after the first journal target left");
  EXPECT_EQ(two.writes, 1);
  EXPECT_TRUE(registry.Unregister(&two));
  EXPECT_TRUE(registry.Unregister(&file));
}

// A target destroyed while still listed takes itself out first: later entries of its name do not
// reach it (on the old code: "pure virtual method called"), also while other threads log.
TEST(RegistryDestinationTest, ATargetDestroyedWhileRegisteredIsTakenOutFirst) {
  const std::u16string name = UniqueName("destroyed");
  ivra::LogTargetRegistry& registry = *ivra::LogTargetRegistry::Instance();
  CountingTarget kept(name, 0);
  ASSERT_TRUE(registry.Register(&kept));
  ivra::Logger logger(Utf8(name).c_str());
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&] {
      ivra::Logger own(Utf8(name).c_str());
      while (!stop.load()) own.Info("from a thread");
    });
  }
  for (int round = 0; round < 200; ++round) {
    auto target = std::make_unique<CountingTarget>(name, 0);
    ASSERT_TRUE(registry.Register(target.get()));
    logger.Info("while listed");
    target.reset();  // not unregistered
  }
  stop = true;
  for (std::thread& t : loggers) t.join();
  EXPECT_EQ(registry.TargetCount(name), 1u);
  const int before = kept.writes;
  logger.Info("after");
  EXPECT_EQ(kept.writes, before + 1);
  EXPECT_TRUE(registry.Unregister(&kept));
}

// A file target destroyed while listed, with the base's own removal too (a class that does not
// take itself out first): the entry after it reaches nothing.
class RegistryFileTest : public testsupport::TempDirTest {};

TEST_F(RegistryFileTest, AFileTargetDestroyedWhileRegisteredLeavesNoTrace) {
  const std::u16string name = UniqueName("destroyed-file");
  {
    ivra::LogTargetDefault target(Utf8(name).c_str());
    target.SetEncoding(0);
    ASSERT_TRUE(target.SetLocation(u"destroyed.log", Utf16(dir()).c_str()));
    ASSERT_TRUE(ivra::LogTargetRegistry::Instance()->Register(&target));
  }
  ivra::Logger logger(Utf8(name).c_str());
  logger.Error("", "after the target is gone");
  EXPECT_EQ(ivra::LogTargetRegistry::Instance()->TargetCount(name), 0u);
  {
    auto bare = std::make_unique<CountingTarget>(name, 0);
    ASSERT_TRUE(ivra::LogTargetRegistry::Instance()->Register(bare.get()));
  }
  logger.Error("", "after the second is gone");
  EXPECT_EQ(ivra::LogTargetRegistry::Instance()->TargetCount(name), 0u);
}

// Writing a line allocates nothing, whatever the number of targets of a name on one file.
TEST_F(RegistryFileTest, ALineAllocatesNothingWhateverTheTargetsPerFile) {
  struct Case {
    const char* label;
    std::vector<const char*> files;  // one target per entry
  };
  const Case cases[] = {
      {"one target", {"a.log"}},
      {"two targets on one file", {"a.log", "a.log"}},
      {"three targets on one file", {"a.log", "a.log", "a.log"}},
      {"two files, two targets each", {"a.log", "b.log", "a.log", "b.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string name = UniqueName("allocations");
    std::vector<std::unique_ptr<ivra::LogTargetDefault>> targets;
    for (const char* file : c.files) {
      targets.push_back(std::make_unique<ivra::LogTargetDefault>(Utf8(name).c_str()));
      targets.back()->SetEncoding(0);
      ASSERT_TRUE(targets.back()->SetLocation(Utf16(file).c_str(), Utf16(dir()).c_str()));
      targets.back()->SetThreshold(0);
      ASSERT_TRUE(ivra::LogTargetRegistry::Instance()->Register(targets.back().get()));
    }
    ivra::Logger logger(Utf8(name).c_str());
    logger.SetSourceName("Component");
    for (int i = 0; i < 10; ++i) logger.Error("", "warming up %d", i);  // first-use caches
    t_allocations = 0;
    t_countAllocations = true;
    constexpr int kLines = 100;
    for (int i = 0; i < kLines; ++i) {
      logger.Error("", "line %d", i);
      logger.Debug(u"wide line %d", i);
    }
    t_countAllocations = false;
    EXPECT_EQ(t_allocations, 0) << "allocations in " << 2 * kLines << " lines";
    for (auto& target : targets) {
      EXPECT_TRUE(ivra::LogTargetRegistry::Instance()->Unregister(target.get()));
    }
  }
}

// A writer waits for the readers of the list it replaced in both phases: a reader that read the
// phase before an earlier writer swapped it counts itself in late, in the phase that is not the
// current one, and reads the list of the day; the next writer must not hand a target of that list
// back while the reader holds it. Waiting one round, it finds the current phase's count empty and
// returns; waiting two, it swaps back and waits for the reader.
TEST(RegistryReadersTest, AWriterWaitsForAReaderThatCountedItselfInLate) {
  const std::u16string name = UniqueName("late-reader");
  ivra::LogTargetRegistry& registry = *ivra::LogTargetRegistry::Instance();
  CountingTarget first(name, 0);
  CountingTarget second(name, 0);
  ASSERT_TRUE(registry.Register(&first));
  ASSERT_TRUE(registry.Register(&second));
  ivra::LogTargetRegistry::NameEntry* entry = registry.Entry(name);
  ASSERT_NE(entry, nullptr);

  const unsigned phaseBefore = ivra::NameEntryTestAccess::PhaseNow(*entry);
  std::atomic<long>* count = ivra::NameEntryTestAccess::CountIn(*entry, phaseBefore ^ 1u);
  const ivra::TargetList* held = ivra::NameEntryTestAccess::List(*entry);
  ASSERT_EQ(held->targets.size(), 2u);

  std::atomic<bool> returned{false};
  std::thread writer([&] {
    registry.Unregister(&second);
    returned = true;
  });
  // Until it returns (wrong), or it is seen in its second round: the phase swapped away and back
  // after the new list was published. Should both swaps fall between two looks, the writer is
  // given two seconds to return (it cannot, waiting rightly; a wrong one returns at once).
  bool sawFirstSwap = false;
  const std::uint64_t deadline = platform::NowMs() + 2000;
  while (!returned.load() && platform::NowMs() < deadline) {
    const bool published = ivra::NameEntryTestAccess::List(*entry) != held;
    const unsigned phase = ivra::NameEntryTestAccess::Phase(*entry);
    if (published && phase != phaseBefore) sawFirstSwap = true;
    if (sawFirstSwap && phase == phaseBefore) break;
    std::this_thread::yield();
  }
  EXPECT_FALSE(returned.load()) << "the writer handed the target back while a reader held it";
  count->fetch_sub(1);  // the reader leaves
  writer.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(registry.Unregister(&first));
}

}  // namespace

namespace {

using registryfiles::Change;

// One file by the spellings every platform has, and through the changes every platform allows:
// each entry once in each file it belongs to.
TEST_F(RegistryFileTest, OneFileBySeveralSpellingsGetsEachEntryOnceThroughEveryChange) {
  const std::string sep(1, testsupport::Sep());
  ASSERT_TRUE(testsupport::MakeDir(PathOf("sub")));
  const std::vector<std::string> spellings = {
      dir(),                                  // as made
      dir() + sep,                            // a separator at the end
      dir() + sep + ".",                      // ./
      dir() + sep + "sub" + sep + "..",       // ..
      dir() + sep + "sub" + sep + sep + "..",  // a doubled separator
  };
  struct Case {
    const char* label;
    std::vector<std::string> folders;
    Change change;
    registryfiles::Counts want;
  };
  const Case cases[] = {
      {"one spelling each, nothing changes", spellings, Change::kNone, {1, 1, 0, 0}},
      {"two of one spelling and three others", {dir(), dir(), spellings[2], spellings[3],
       spellings[4]}, Change::kNone, {1, 1, 0, 0}},
      {"the first moved away by SetLocation while registered", {dir(), spellings[2]},
       Change::kSetLocationAway, {1, 1, 0, 1}},
      {"the first moved away, same spelling", {dir(), dir()}, Change::kSetLocationAway,
       {1, 1, 0, 1}},
      {"registered again", spellings, Change::kReRegister, {1, 1, 0, 0}},
      {"emptied by another", spellings, Change::kEmptied, {0, 1, 0, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::function<void()> outside;
    if (c.change == Change::kEmptied) {
      outside = [&] { ASSERT_TRUE(platform::TruncateExisting(Utf16(PathOf("one.log")))); };
    }
    registryfiles::Run("spellings-" + std::to_string(n++), c.folders, dir(), c.change, outside,
                       c.want);
    testsupport::RemoveTree(PathOf("one.log"));
    testsupport::RemoveTree(PathOf("other.log"));
  }
}

}  // namespace
