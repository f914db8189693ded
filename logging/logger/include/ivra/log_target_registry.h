/// @file
/// The process-wide table from a name to the log targets registered under it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ivra/log_target_base.h"
#include "platform/critical_section.h"

namespace ivra {

/// The targets of one name as a dispatch reads them: published whole, never changed once
/// published, freed once no reader can hold it (LogTargetRegistry).
struct TargetList {
  /// In registration order.
  std::vector<LogTargetBase*> targets;
};

/// The process-wide table from a logger name to the log targets registered under it: a Logger
/// of that name hands each entry to every target of the list. The registry holds pointers only:
/// a target belongs to whoever made it, who unregisters it before destroying it (a target
/// destroyed while still listed takes itself out first: LogTargetBase).
///
/// Once per destination: targets of one name that write one destination write each entry once
/// between them: the first of them in registration order whose threshold admits the entry writes
/// it, the others leave it. A destination is a target's identity (LogTargetBase::Identity()): the
/// file it has open, by device and inode (volume and file index), not by the path's spelling;
/// the journal is one. It is read at every entry, so it follows every change of file: SetLocation
/// on a listed target, an opening again on Register, the target following its path to a file
/// made anew; when one target follows its path to another file, the targets of its name that had
/// the old file and whose paths name the new one are told to follow at their next entry and
/// count as writing the new one from then on. Targets of other names are not looked at.
///
/// Threads: every operation may be called from any thread at any time. A name's list is never
/// changed in place: Register() and Unregister() (one at a time, under the registry's lock) make
/// a new list and publish it whole; a dispatch takes no lock: it first compares the entry's level
/// with the least threshold of the name's targets (one word, written only when a threshold or
/// the list changes: an entry no target admits touches nothing else), then counts itself in as a
/// reader of the name, reads the list once (one load) and counts itself out. Reader counts are
/// striped: each thread counts on one of kStripes lines of its own (the n-th thread that reads
/// takes stripe n mod kStripes), never on one line shared by all. A writer that replaced a list
/// starts the name's other phase and waits until no reader of the old phase is left, on any
/// stripe, twice (NameEntry::WaitForReaders), before it frees the old list or hands a removed
/// target back: when Unregister() returns, no thread can still be writing through that target,
/// and its owner may destroy it. A target is opened (Register()) only while no thread can write
/// through it: a target already listed is taken out, opened and put back in its place. Its
/// settings (LogTargetBase) are its owner's to make before registering or while it is not listed;
/// the threshold alone may change at any time.
///
/// Fork: a child made by fork from any thread at any moment inherits
/// - the registry's lock, maybe held by a thread that is not in the child: the lock is a
///   platform::CriticalSection, which the child takes over from a thread left behind;
/// - the map of names and each name's list: both are published whole by one atomic store, so the
///   child sees the one before or the one after a change of its parent, never half of one (a list
///   or map the parent was about to free stays, unfreed, in the child);
/// - reader counts of threads that are not in the child: set to zero in the child
///   (AfterForkInChild, run by platform::AtFork before fork returns there), so that its writers do
///   not wait for them. The forking thread itself must not fork from inside a target's
///   WriteEntry (it would count itself out of a count the child zeroed);
/// - a target half registered or unregistered by a thread left behind: as that thread left it
///   (opened but not listed, or taken out but not closed).
class LogTargetRegistry {
 public:
  /// The registry, created on the first call (safe when several threads make it together, and in
  /// a child made by fork while another thread made it); never null. It is never destroyed, so it
  /// serves every order of teardown at exit, and it never closes or destroys a target of its own
  /// accord.
  static LogTargetRegistry* Instance();

  LogTargetRegistry(const LogTargetRegistry&) = delete;
  LogTargetRegistry& operator=(const LogTargetRegistry&) = delete;

  /// Opens the target (also when it is open already) and lists it under its name once. False for a
  /// null target or when Open fails (the target is then not listed, or stays listed as it was).
  bool Register(LogTargetBase* target);
  /// Removes the target from the list of its name; closes it when its last registration goes.
  /// True when its name has no entry; false for a null target or one not in the list. Returns
  /// once no thread can still be writing through the target.
  bool Unregister(LogTargetBase* target);

  /// Hands one narrow entry to the targets listed under `loggerName`, in registration order, each
  /// with its own copy of `args` (null: no argument list), each destination once. Nothing for a
  /// null name or a name without entry. The arguments are those of LogTargetBase::WriteEntry().
  /// The look-up of the name takes the registry's lock: a Logger looks its name up once (Entry()).
  void Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                const char16_t* context2, const char16_t* context3, const char16_t* sourceName,
                const char* tag1, const char* tag2, const char* format, std::va_list* args,
                std::uint64_t timeMs);
  /// The same for a wide (UTF-16) entry.
  void Dispatch(const char16_t* loggerName, int level, const char16_t* context1,
                const char16_t* context2, const char16_t* context3, const char16_t* sourceName,
                const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                std::va_list* args, std::uint64_t timeMs);

  class NameEntry;
  /// The entry of `name`, or null while the name has none. Entries are never removed, so the
  /// entry stays valid for the life of the registry and follows every later Register and
  /// Unregister of that name. Takes the registry's lock.
  NameEntry* Entry(std::u16string_view name);
  /// Dispatch() to the targets of an entry found by Entry(), without the look-up and without a
  /// lock.
  static void DispatchTo(NameEntry& entry, int level, const char16_t* context1,
                         const char16_t* context2, const char16_t* context3,
                         const char16_t* sourceName, const char* tag1, const char* tag2,
                         const char* format, std::va_list* args, std::uint64_t timeMs);
  /// @overload
  static void DispatchTo(NameEntry& entry, int level, const char16_t* context1,
                         const char16_t* context2, const char16_t* context3,
                         const char16_t* sourceName, const char16_t* tag1, const char16_t* tag2,
                         const char16_t* format, std::va_list* args, std::uint64_t timeMs);

  /// Writes an entry to the targets of a list read by a Reading: each destination once, by the
  /// first target that admits the entry; each target reads its own copy of `args` (null: none).
  /// Allocates nothing.
  template <typename Char>
  static void WriteToList(const TargetList& list, int level, const char16_t* context1,
                          const char16_t* context2, const char16_t* context3,
                          const char16_t* sourceName, const Char* tag1, const Char* tag2,
                          const Char* format, std::va_list* args, std::uint64_t timeMs);

  /// Whether `name` has an entry (also with an empty list: entries stay once made).
  bool HasEntry(std::u16string_view name);
  /// How many targets are listed under `name` (0 without an entry).
  std::size_t TargetCount(std::u16string_view name);

 private:
  using Map = std::map<std::u16string, NameEntry*, std::less<>>;

  LogTargetRegistry();
  // Only for one made by a thread that lost the race to make the registry (empty).
  ~LogTargetRegistry() { delete entries_.load(std::memory_order_relaxed); }

  // The entry of `name` in the current map, or null. Under lock_.
  NameEntry* Find(std::u16string_view name) const;
  // Publishes `targets` as the entry's list and frees the list it replaces once no reader of it
  // is left. Runs under lock_.
  static void Publish(NameEntry& entry, std::vector<LogTargetBase*> targets);
  // Takes a target that is being destroyed out of its list, without Close (NameEntry::Destroyed).
  void Forget(LogTargetBase* target);
  // In a child made by fork: zeroes the reader counts of every entry.
  static void AfterForkInChild() noexcept;
  static const bool forkHandled_;

  // Held by Register, Unregister and the look-ups; never by a dispatch.
  platform::CriticalSection lock_;
  // Keys compare as unsigned 16-bit units, exactly (std::u16string's order). Nothing erases an
  // entry: Loggers keep pointers to them (Entry). Changed under lock_ only, as a whole: a new map
  // is made and stored, the old one freed (read under lock_ only, and by a forked child).
  std::atomic<Map*> entries_;
};

/// The targets of one name, published whole. Readers (dispatches) take no lock; writers (under
/// the registry's lock) replace the list and wait for the readers of the old one (see
/// LogTargetRegistry). It is the TargetHolder of the targets it lists.
class LogTargetRegistry::NameEntry final : public TargetHolder {
 public:
  /// One published list (see TargetList).
  using List = TargetList;
  /// Reader-count stripes per phase. 16: eight threads on eight cores each count on a line of
  /// their own (more threads share lines, as many as wrap round).
  static constexpr unsigned kStripes = 16;

  /// An entry with an empty list.
  NameEntry();
  /// Frees the list; entries live as long as the registry.
  ~NameEntry();
  NameEntry(const NameEntry&) = delete;
  NameEntry& operator=(const NameEntry&) = delete;

  /// One reader for one scope: counted in, the list read once, counted out. No writer frees the
  /// list, or hands back a target of it, while a Reading of it lasts.
  class Reading {
   public:
    /// Counts a reader of `entry` in and reads its list.
    explicit Reading(NameEntry& entry) noexcept
        : count_(entry.CountIn(entry.PhaseNow())) {
      list_ = entry.list_.load(std::memory_order_seq_cst);
    }
    /// Counts the reader out.
    ~Reading() { count_->fetch_sub(1, std::memory_order_release); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    /// The list as it was when the reading began.
    const List& list() const noexcept { return *list_; }

   private:
    std::atomic<long>* count_;
    const List* list_;
  };

  /// The list as it stands (for looking at it under the registry's lock).
  const List& Current() const noexcept { return *list_.load(std::memory_order_acquire); }
  /// False when no listed target's threshold admits `level` (none listed: never). Read without
  /// a reading: a threshold changed meanwhile counts from a later entry on.
  bool Admits(int level) const noexcept {
    return level >= least_.load(std::memory_order_relaxed);
  }

  void ThresholdChanged(LogTargetBase& target) noexcept override;
  void FileFollowed(LogTargetBase& target,
                    const platform::FileIdentity& before) noexcept override;
  void Destroyed(LogTargetBase& target) noexcept override;

 private:
  friend class LogTargetRegistry;
  friend struct NameEntryTestAccess;
  // A reader's two steps: the phase it counts in, read before it counts itself in on its stripe
  // (sequentially consistent, as is the load of the list after it: a writer that finds this
  // count empty after publishing a list has its list read by this reader; WaitForReaders).
  unsigned PhaseNow() const noexcept { return phase_.load(std::memory_order_relaxed) & 1u; }
  std::atomic<long>* CountIn(unsigned phase) noexcept {
    std::atomic<long>* count = &counts_[phase][Stripe()].readers;
    count->fetch_add(1, std::memory_order_seq_cst);
    return count;
  }
  // The calling thread's stripe.
  static unsigned Stripe() noexcept {
    const unsigned stripe = t_stripe;
    return stripe != 0 ? stripe - 1 : TakeStripe();
  }
  static unsigned TakeStripe() noexcept;
  // Waits until every reader that may hold a list published before the call has left: swaps the
  // phase and waits for the old phase's readers, twice, so that both counts are seen empty after
  // the publication (a reader that read the phase before a swap counts itself in the old phase
  // late, but then it reads the new list; after the next swap, such a reader would otherwise be
  // in the phase not waited for while it holds that list).
  void WaitForReaders() noexcept;
  // Sets least_ from the listed targets' thresholds, repeating while another thread does too, so
  // that the last word stored is from the last change.
  void UpdateLeast() noexcept;

  // Read by every dispatch, written only by setup: apart from the counts.
  alignas(64) std::atomic<const List*> list_;
  std::atomic<unsigned> phase_{0};
  std::atomic<int> least_;
  std::atomic<unsigned> leastGeneration_{0};
  // Readers in each phase, per stripe, each on a line of its own.
  struct alignas(64) Count {
    std::atomic<long> readers{0};
  };
  Count counts_[2][kStripes];
  // 1 + the calling thread's stripe; 0 until it takes one.
  static inline thread_local unsigned t_stripe = 0;
};

template <typename Char>
void LogTargetRegistry::WriteToList(const TargetList& list, int level, const char16_t* context1,
                                    const char16_t* context2, const char16_t* context3,
                                    const char16_t* sourceName, const Char* tag1,
                                    const Char* tag2, const Char* format, std::va_list* args,
                                    std::uint64_t timeMs) {
  LogTargetBase* const* const targets = list.targets.data();
  const std::size_t count = list.targets.size();
  for (std::size_t i = 0; i < count; ++i) {
    LogTargetBase* const target = targets[i];
    if (level < target->Threshold()) continue;
    // Written already by an earlier target of the same destination? (Read again here rather
    // than kept: nothing to allocate for any number of targets, and lists are short.)
    bool written = false;
    for (std::size_t j = 0; j < i && !written; ++j) {
      written = level >= targets[j]->Threshold() && targets[j]->SameDestinationAs(*target);
    }
    if (written) continue;
    if (args == nullptr) {
      target->WriteEntry(level, context1, context2, context3, sourceName, tag1, tag2, format,
                         nullptr, timeMs);
      continue;
    }
    std::va_list copy;
    va_copy(copy, *args);
    target->WriteEntry(level, context1, context2, context3, sourceName, tag1, tag2, format, &copy,
                       timeMs);
    va_end(copy);
  }
}

}  // namespace ivra
