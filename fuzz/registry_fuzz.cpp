// Fuzzes sequences of target registry operations (register, unregister, dispatch) decoded from
// the input, against a model of the registry's rules: fake targets count their Open, Close and
// WriteEntry calls, check that each reads its own copy of the argument list, and record the order
// in which a dispatch reaches them.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ivra/log_target_registry.h"
#include "platform/text.h"

namespace {

std::vector<int> g_calls;  // indices of the targets a dispatch reached, in order

class FakeTarget : public ivra::LogTargetBase {
 public:
  FakeTarget(int index, const char16_t* name) : index_(index) { name_ = name; }

  bool OpenLogFile(platform::File&) override { return true; }
  bool Open() override {
    ++opens;
    return openResult;
  }
  bool Close() override {
    ++closes;
    return closeResult;
  }
  bool WriteEntry(int level, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                  const char* tag1, const char*, const char* format, std::va_list* args,
                  std::uint64_t timeMs) override {
    ++narrowWrites;
    g_calls.push_back(index_);
    FUZZ_CHECK(level == 50 && timeMs == 123 && std::string(tag1) == "tag");
    if (args != nullptr) {
      char text[64];
      platform::FormatNarrowV(text, sizeof text, format, *args);
      FUZZ_CHECK(std::string(text) == expectedText);
    } else {
      FUZZ_CHECK(std::string(format) == "%d/%s/%d");
    }
    return true;
  }
  bool WriteEntry(int level, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                  const char16_t* tag1, const char16_t*, const char16_t* format,
                  std::va_list* args, std::uint64_t timeMs) override {
    ++wideWrites;
    g_calls.push_back(index_);
    FUZZ_CHECK(level == 50 && timeMs == 123 && std::u16string(tag1) == u"tag");
    FUZZ_CHECK(args != nullptr);
    char16_t text[64];
    platform::FormatWideV(text, 64, format, *args);
    FUZZ_CHECK(platform::Utf16ToUtf8(text) == expectedText);
    return true;
  }

  int opens = 0, closes = 0, narrowWrites = 0, wideWrites = 0;
  bool openResult = true, closeResult = true;
  std::string expectedText;

 private:
  int index_;
};

// Names that differ in case, the empty name, and two targets sharing a name.
const char16_t* const kNames[] = {u"ZEM", u"zem", u"", u"IVRALIB", u"fz.only"};
constexpr int kNameCount = 5;
constexpr int kTargetCount = 6;
const int kTargetName[kTargetCount] = {0, 1, 2, 0, 3, 0};

void DispatchNarrow(const char16_t* name, bool withArgs, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ivra::LogTargetRegistry::Instance()->Dispatch(name, 50, nullptr, u"c2", nullptr, u"src", "tag",
                                                nullptr, format, withArgs ? &args : nullptr,
                                                123);
  va_end(args);
}

void DispatchWide(const char16_t* name, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  ivra::LogTargetRegistry::Instance()->Dispatch(name, 50, nullptr, nullptr, u"c3", nullptr,
                                                u"tag", u"t2", format, &args, 123);
  va_end(args);
}

bool Listed(const std::map<int, std::vector<int>>& lists, int target) {
  auto entry = lists.find(kTargetName[target]);
  return entry != lists.end() &&
         std::find(entry->second.begin(), entry->second.end(), target) != entry->second.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once and kept for the life of the process, as the registry's targets are.
  static FakeTarget* targets[kTargetCount];
  if (targets[0] == nullptr) {
    for (int i = 0; i < kTargetCount; ++i) targets[i] = new FakeTarget(i, kNames[kTargetName[i]]);
  }
  ivra::LogTargetRegistry* registry = ivra::LogTargetRegistry::Instance();
  for (FakeTarget* t : targets) {
    t->opens = t->closes = t->narrowWrites = t->wideWrites = 0;
  }

  // The model: entries (kept once made, as the registry keeps them) and their lists.
  std::map<int, std::vector<int>> lists;
  for (int n = 0; n < kNameCount; ++n) {
    if (registry->HasEntry(kNames[n])) lists[n];
    FUZZ_CHECK(registry->TargetCount(kNames[n]) == 0);  // every run leaves all lists empty
  }
  std::vector<int> opens(kTargetCount), closes(kTargetCount), writes(kTargetCount);

  fuzz::Input in(data, size);
  int step = 0;
  while (!in.empty() && step < 200) {
    ++step;
    const std::uint8_t op = in.Byte();
    const int t = in.Byte() % kTargetCount;
    const int name = kTargetName[t];
    FakeTarget* target = targets[t];
    switch (op % 6) {
      case 0:
      case 1: {  // Register, with Open failing when the input says
        target->openResult = (op & 0x80) == 0;
        const bool got = registry->Register(target);
        ++opens[t];
        if (!target->openResult) {
          FUZZ_CHECK(!got);
        } else {
          FUZZ_CHECK(got);
          std::vector<int>& list = lists[name];
          if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
        }
        break;
      }
      case 2: {  // Unregister, with Close failing when the input says
        target->closeResult = (op & 0x80) == 0;
        const bool got = registry->Unregister(target);
        auto entry = lists.find(name);
        if (entry == lists.end()) {
          FUZZ_CHECK(got);
        } else {
          auto pos = std::find(entry->second.begin(), entry->second.end(), t);
          if (pos == entry->second.end()) {
            FUZZ_CHECK(!got);
          } else {
            entry->second.erase(pos);
            ++closes[t];  // a target is listed under its one name only: the count falls to 0
            FUZZ_CHECK(got == target->closeResult);
          }
        }
        break;
      }
      case 3:
      case 4: {  // Dispatch under a name, narrow or wide, with or without arguments
        const int dispatchName = in.Byte() % kNameCount;
        const int value = static_cast<int>(in.U16());
        const std::string expected = std::to_string(value) + "/x/7";
        for (FakeTarget* f : targets) f->expectedText = expected;
        g_calls.clear();
        if (op % 6 == 3) {
          DispatchNarrow(kNames[dispatchName], (op & 0x40) == 0, "%d/%s/%d", value, "x", 7);
        } else {
          DispatchWide(kNames[dispatchName], u"%d/%hs/%d", value, "x", 7);
        }
        auto entry = lists.find(dispatchName);
        const std::vector<int> want = entry == lists.end() ? std::vector<int>() : entry->second;
        FUZZ_CHECK(g_calls == want);
        for (int k : want) ++writes[k];
        break;
      }
      default:  // null arguments change nothing
        FUZZ_CHECK(!registry->Register(nullptr));
        FUZZ_CHECK(!registry->Unregister(nullptr));
        g_calls.clear();
        DispatchNarrow(nullptr, true, "%d", 1);
        FUZZ_CHECK(g_calls.empty());
        break;
    }
    for (int n = 0; n < kNameCount; ++n) {
      auto entry = lists.find(n);
      FUZZ_CHECK(registry->HasEntry(kNames[n]) == (entry != lists.end()));
      FUZZ_CHECK(registry->TargetCount(kNames[n]) ==
                 (entry == lists.end() ? 0 : entry->second.size()));
    }
    for (int k = 0; k < kTargetCount; ++k) {
      FakeTarget* f = targets[k];
      FUZZ_CHECK(f->opens == opens[k] && f->closes == closes[k]);
      FUZZ_CHECK(f->narrowWrites + f->wideWrites == writes[k]);
      FUZZ_CHECK(f->RegistrationCount() == (Listed(lists, k) ? 1 : 0));
    }
  }

  // Leave every list empty for the next run.
  for (int k = 0; k < kTargetCount; ++k) {
    targets[k]->closeResult = true;
    if (Listed(lists, k)) {
      FUZZ_CHECK(registry->Unregister(targets[k]));
      FUZZ_CHECK(targets[k]->RegistrationCount() == 0);
    }
  }
  return 0;
}
