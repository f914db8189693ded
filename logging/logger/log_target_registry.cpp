// LogTargetRegistry: lists published whole under a lock, dispatch by name without one.
#include "ivra/log_target_registry.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/file.h"
#include "platform/fork.h"

namespace ivra {

namespace {

// Made once, never destroyed; an atomic rather than a function's static, whose guard a thread
// left behind by a fork could hold for ever in the child.
std::atomic<LogTargetRegistry*> g_registry{nullptr};

// Stripes are dealt round, one per thread at its first reading.
std::atomic<unsigned> g_nextStripe{0};

bool SameFile(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.known() && a.device == b.device && a.inode == b.inode && a.birth == b.birth;
}

}  // namespace

const bool LogTargetRegistry::forkHandled_ =
    (platform::AtFork(nullptr, nullptr, &LogTargetRegistry::AfterForkInChild), true);

LogTargetRegistry::NameEntry::NameEntry() : list_(new List()), least_(INT_MAX) {}

LogTargetRegistry::NameEntry::~NameEntry() { delete list_.load(std::memory_order_relaxed); }

unsigned LogTargetRegistry::NameEntry::TakeStripe() noexcept {
  const unsigned stripe = g_nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
  t_stripe = stripe + 1;
  return stripe;
}

void LogTargetRegistry::NameEntry::WaitForReaders() noexcept {
  for (int round = 0; round < 2; ++round) {
    const unsigned old = phase_.load(std::memory_order_relaxed) & 1u;
    phase_.store(old ^ 1u, std::memory_order_seq_cst);
    for (unsigned stripe = 0; stripe < kStripes; ++stripe) {
      // A reader stays inside for one line, which may wait for another process's line: yield
      // first, then sleep, rather than spin.
      for (int waits = 0;
           counts_[old][stripe].readers.load(std::memory_order_seq_cst) != 0; ++waits) {
        if (waits < 64) {
          std::this_thread::yield();
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
  }
}

void LogTargetRegistry::NameEntry::UpdateLeast() noexcept {
  for (;;) {
    const unsigned generation = leastGeneration_.fetch_add(1, std::memory_order_seq_cst) + 1;
    int least = INT_MAX;
    {
      const Reading reading(*this);
      for (const LogTargetBase* target : reading.list().targets) {
        least = std::min(least, target->Threshold());
      }
    }
    least_.store(least, std::memory_order_seq_cst);
    // Another thread began meanwhile and may have stored before us what it found: again.
    if (leastGeneration_.load(std::memory_order_seq_cst) == generation) return;
  }
}

void LogTargetRegistry::NameEntry::ThresholdChanged(LogTargetBase&) noexcept { UpdateLeast(); }

// Runs in the thread of the target that followed (inside its entry, its file's mutex held): looks
// at the other targets' paths, no lock taken.
void LogTargetRegistry::NameEntry::FileFollowed(LogTargetBase& target,
                                                const platform::FileIdentity& before) noexcept {
  const platform::FileIdentity now = target.Identity();
  const Reading reading(*this);
  for (LogTargetBase* other : reading.list().targets) {
    if (other == &target || !SameFile(other->Identity(), before)) continue;
    platform::FileIdentity at;
    if (!platform::IdentityOfPath(other->FilePath(), at) || !SameFile(at, now)) continue;
    // Its path names the new file too: it writes there from its next entry on.
    other->StoreIdentity(now);
    other->pathCheckAsked_.store(true, std::memory_order_relaxed);
  }
}

void LogTargetRegistry::NameEntry::Destroyed(LogTargetBase& target) noexcept {
  LogTargetRegistry::Instance()->Forget(&target);
}

LogTargetRegistry::LogTargetRegistry() : entries_(new Map()) {}

LogTargetRegistry* LogTargetRegistry::Instance() {
  // Never destroyed: a host program may give its last logging service back from a global
  // object's destructor or an atexit handler, after the statics made later are gone, and that
  // unregisters the service's targets here.
  LogTargetRegistry* registry = g_registry.load(std::memory_order_acquire);
  if (registry != nullptr) return registry;
  auto* made = new LogTargetRegistry();
  if (g_registry.compare_exchange_strong(registry, made, std::memory_order_acq_rel)) return made;
  delete made;  // another thread made it first
  return registry;
}

void LogTargetRegistry::AfterForkInChild() noexcept {
  LogTargetRegistry* registry = g_registry.load(std::memory_order_acquire);
  if (registry == nullptr) return;
  // The child's one thread is in no reading (it is in fork): every count is of a thread that
  // is not here.
  for (auto& named : *registry->entries_.load(std::memory_order_acquire)) {
    for (auto& phase : named.second->counts_) {
      for (auto& count : phase) count.readers.store(0, std::memory_order_relaxed);
    }
  }
}

LogTargetRegistry::NameEntry* LogTargetRegistry::Find(std::u16string_view name) const {
  const Map& map = *entries_.load(std::memory_order_acquire);
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

void LogTargetRegistry::Publish(NameEntry& entry, std::vector<LogTargetBase*> targets) {
  auto* list = new NameEntry::List();
  list->targets = std::move(targets);
  const NameEntry::List* old = entry.list_.exchange(list, std::memory_order_seq_cst);
  entry.UpdateLeast();
  entry.WaitForReaders();
  delete old;
}

bool LogTargetRegistry::Register(LogTargetBase* target) {
  if (target == nullptr) return false;
  platform::CriticalSectionGuard guard(lock_);
  NameEntry* entry = Find(target->name_);
  if (entry != nullptr) {
    const std::vector<LogTargetBase*>& listed = entry->Current().targets;
    const auto at = std::find(listed.begin(), listed.end(), target);
    if (at != listed.end()) {
      // Listed already: opened again while no thread writes through it (taken out meanwhile),
      // then back in its place, with the file it has now.
      const std::size_t place = static_cast<std::size_t>(at - listed.begin());
      std::vector<LogTargetBase*> without = listed;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(place));
      std::vector<LogTargetBase*> with = listed;
      Publish(*entry, std::move(without));
      const bool opened = target->Open();
      Publish(*entry, std::move(with));
      return opened;
    }
  }
  if (!target->Open()) return false;
  {
    platform::CriticalSectionGuard count(target->countLock_);
    ++target->registrationCount_;
  }
  if (entry == nullptr) {
    // A new map with the new name, stored whole (see Fork at the type).
    const Map& current = *entries_.load(std::memory_order_acquire);
    auto* map = new Map(current);
    entry = new NameEntry();
    map->emplace(target->name_, entry);
    delete entries_.exchange(map, std::memory_order_acq_rel);
  }
  target->holder_.store(entry, std::memory_order_release);
  std::vector<LogTargetBase*> targets = entry->Current().targets;
  targets.push_back(target);
  Publish(*entry, std::move(targets));
  return true;
}

bool LogTargetRegistry::Unregister(LogTargetBase* target) {
  if (target == nullptr) return false;
  platform::CriticalSectionGuard guard(lock_);
  NameEntry* entry = Find(target->name_);
  if (entry == nullptr) return true;
  std::vector<LogTargetBase*> targets = entry->Current().targets;
  auto pos = std::find(targets.begin(), targets.end(), target);
  if (pos == targets.end()) return false;
  targets.erase(pos);  // the entry stays, also with an empty list
  // No reader holds the target once this returns: it may be closed and destroyed.
  Publish(*entry, std::move(targets));
  int count;
  {
    platform::CriticalSectionGuard countGuard(target->countLock_);
    count = --target->registrationCount_;
  }
  if (count != 0) return true;
  target->holder_.store(nullptr, std::memory_order_release);
  const bool closed = target->Close();
  // A file target notes its files as it opens them (LogTargetBase::NoteFile); closing, it has none.
  target->NoteFile(target->file_.identity());
  return closed;
}

void LogTargetRegistry::Forget(LogTargetBase* target) {
  platform::CriticalSectionGuard guard(lock_);
  NameEntry* entry = Find(target->name_);
  if (entry != nullptr) {
    std::vector<LogTargetBase*> targets = entry->Current().targets;
    auto pos = std::find(targets.begin(), targets.end(), target);
    if (pos != targets.end()) {
      targets.erase(pos);
      Publish(*entry, std::move(targets));
    }
  }
  platform::CriticalSectionGuard countGuard(target->countLock_);
  target->registrationCount_ = 0;
  target->holder_.store(nullptr, std::memory_order_release);
}

namespace {

// One reader of the entry: the targets that admit the entry, each destination once.
template <typename Char>
void WriteToAll(LogTargetRegistry::NameEntry& entry, int level, const char16_t* context1,
                const char16_t* context2, const char16_t* context3, const char16_t* sourceName,
                const Char* tag1, const Char* tag2, const Char* format, std::va_list* args,
                std::uint64_t timeMs) {
  if (!entry.Admits(level)) return;
  const LogTargetRegistry::NameEntry::Reading reading(entry);
  LogTargetRegistry::WriteToList(reading.list(), level, context1, context2, context3, sourceName,
                                 tag1, tag2, format, args, timeMs);
}

}  // namespace

void LogTargetRegistry::Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                                 const char16_t* context2, const char16_t* context3,
                                 const char16_t* sourceName, const char* tag1, const char* tag2,
                                 const char* format, std::va_list* args, std::uint64_t timeMs) {
  if (loggerName == nullptr) return;
  NameEntry* entry = Entry(loggerName);
  if (entry == nullptr) return;
  WriteToAll(*entry, level, context1, context2, context3, sourceName, tag1, tag2, format, args,
             timeMs);
}

void LogTargetRegistry::Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                                 const char16_t* context2, const char16_t* context3,
                                 const char16_t* sourceName, const char16_t* tag1,
                                 const char16_t* tag2, const char16_t* format, std::va_list* args,
                                 std::uint64_t timeMs) {
  if (loggerName == nullptr) return;
  NameEntry* entry = Entry(loggerName);
  if (entry == nullptr) return;
  WriteToAll(*entry, level, context1, context2, context3, sourceName, tag1, tag2, format, args,
             timeMs);
}

void LogTargetRegistry::DispatchTo(NameEntry& entry, int level, const char16_t* context1,
                                   const char16_t* context2, const char16_t* context3,
                                   const char16_t* sourceName, const char* tag1,
                                   const char* tag2, const char* format, std::va_list* args,
                                   std::uint64_t timeMs) {
  WriteToAll(entry, level, context1, context2, context3, sourceName, tag1, tag2, format, args,
             timeMs);
}

void LogTargetRegistry::DispatchTo(NameEntry& entry, int level, const char16_t* context1,
                                   const char16_t* context2, const char16_t* context3,
                                   const char16_t* sourceName, const char16_t* tag1,
                                   const char16_t* tag2, const char16_t* format,
                                   std::va_list* args, std::uint64_t timeMs) {
  WriteToAll(entry, level, context1, context2, context3, sourceName, tag1, tag2, format, args,
             timeMs);
}

LogTargetRegistry::NameEntry* LogTargetRegistry::Entry(std::u16string_view name) {
  platform::CriticalSectionGuard guard(lock_);
  return Find(name);
}

bool LogTargetRegistry::HasEntry(std::u16string_view name) { return Entry(name) != nullptr; }

std::size_t LogTargetRegistry::TargetCount(std::u16string_view name) {
  platform::CriticalSectionGuard guard(lock_);
  const NameEntry* entry = Find(name);
  return entry == nullptr ? 0 : entry->Current().targets.size();
}

}  // namespace ivra
