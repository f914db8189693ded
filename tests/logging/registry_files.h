// For the registry's file tests: targets of one name on one file by several spellings, a change of
// file among them, and how often each entry is in each file.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ivra/log_target_default.h"
#include "ivra/log_target_registry.h"
#include "ivra/logger.h"
#include "test_support.h"

namespace registryfiles {

// What happens between the entries before and the entries after.
enum class Change {
  kNone,
  kSetLocationAway,  // the first target is moved to other.log by SetLocation while registered
  kReRegister,       // every target is registered again
  kEmptied,          // one.log is emptied by someone else
  kMoved,            // one.log is renamed to other.log (before any entry: the path is followed)
  kReplaced,         // another file is renamed over one.log (likewise)
};

struct Counts {
  int beforeInOne;
  int afterInOne;
  int beforeInOther;
  int afterInOther;
};

inline int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// One target of name `name` per folder spelling, each on "one.log" in it; three entries, the
// change, three entries. `dir` is the real folder; `change` does what the case needs (may be
// empty). Each entry's counts must equal `want` (an entry before a move is not logged).
inline void Run(const std::string& name, const std::vector<std::string>& folders,
                const std::string& dir, Change change, const std::function<void()>& outside,
                const Counts& want) {
  using testsupport::Utf16;
  ivra::LogTargetRegistry& registry = *ivra::LogTargetRegistry::Instance();
  std::vector<std::unique_ptr<ivra::LogTargetDefault>> targets;
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    targets.push_back(std::make_unique<ivra::LogTargetDefault>(name.c_str()));
    targets.back()->SetEncoding(0);
    ASSERT_TRUE(targets.back()->SetLocation(u"one.log", Utf16(folder).c_str()));
    targets.back()->SetThreshold(0);
    ASSERT_TRUE(registry.Register(targets.back().get()));
  }
  ivra::Logger logger(name.c_str());
  const bool moves = change == Change::kMoved || change == Change::kReplaced;
  for (int i = 0; i < 3 && !moves; ++i) logger.Error("", "entry before-%d.", i);
  switch (change) {
    case Change::kSetLocationAway:
      ASSERT_TRUE(targets[0]->SetLocation(u"other.log", Utf16(dir).c_str()));
      break;
    case Change::kReRegister:
      for (auto& target : targets) ASSERT_TRUE(registry.Register(target.get()));
      break;
    default:
      break;
  }
  if (outside) outside();
  for (int i = 0; i < 3; ++i) logger.Error("", "entry after-%d.", i);
  for (auto& target : targets) EXPECT_TRUE(registry.Unregister(target.get()));
  const std::string one = testsupport::ReadFile(dir + testsupport::Sep() + "one.log");
  const std::string other = testsupport::ReadFile(dir + testsupport::Sep() + "other.log");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string before = "before-" + std::to_string(i) + ".";
    const std::string after = "after-" + std::to_string(i) + ".";
    if (!moves) {
      EXPECT_EQ(Occurrences(one, before), want.beforeInOne) << "one.log, entry before";
      EXPECT_EQ(Occurrences(other, before), want.beforeInOther) << "other.log, entry before";
    }
    EXPECT_EQ(Occurrences(one, after), want.afterInOne) << "one.log, entry after";
    EXPECT_EQ(Occurrences(other, after), want.afterInOther) << "other.log, entry after";
  }
}

}  // namespace registryfiles
