/// @file
/// The journal target: each entry to systemd's journal with its fields, else one line to syslog.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "ivra/log_target_base.h"
#include "platform/system_log.h"

namespace ivra {

/// A log target that writes each entry to the system's log instead of a file: on Linux to
/// systemd's journal, where `journalctl` and every log shipper that collects from it find it.
/// Register it with the LogTargetRegistry like any target (its name selects the Loggers it
/// serves); it may share a name with a file target, which then writes the same entries.
/// Identity (LogTargetBase): the journal is one destination, so the journal targets of one name
/// send each entry once between them, as the file targets of one file write it once: the first
/// of them (in registration order) whose threshold admits it sends it, with its identifier.
///
/// Where each entry goes is chosen when the target opens (Open(), on Register):
/// - **the journal**, when journald runs (its socket /run/systemd/journal/socket is there): one
///   entry with the fields
///   `MESSAGE` (the message alone, formatted, whole up to kMessageLimitBytes),
///   `PRIORITY` (Priority(): trace and debug 7, info 6, warn 4, error 3, fatal and above 2),
///   `SYSLOG_IDENTIFIER` (Identifier()),
///   `IVRA_LEVEL` (the level's name as the file shows it: "INFO"),
///   `IVRA_COMPONENT` (the source name), `IVRA_THREAD` (the thread id, as in the file),
///   `IVRA_TIME` (the time stamp the file's line would carry, "MM/dd/yy HH:mm:ss:mmm", local
///   time), `TID` (the thread id, the journal's own field), and, when not empty, `IVRA_TAG1`,
///   `IVRA_TAG2`, `IVRA_CONTEXT1` .. `IVRA_CONTEXT3`; `IVRA_CUT=1` on a message cut (below);
///   `IVRA_DROPPED` (a count) on the first entry delivered after entries of this target were
///   dropped (see Blocking).
///   The journal adds its own (`_PID`, `_COMM`, its reception time ...).
/// - else **syslog**, when the syslog socket /dev/log is there: the whole line the file target
///   would write, without its line end, at the priority above, facility user, tagged
///   "identifier[pid]" (what syslog(3) sends, sent by the target itself: see Blocking).
/// - else **nowhere**: Open() fails, so the registry does not list the target, and nothing is
///   written. A journal that stops later (journald ends) loses the entries sent meanwhile; a
///   journal that starts later is used from the next Open().
///
/// Redaction as in the file: a message that carries an access token (ContainsAccessToken()) is
/// replaced by kRedactionMessage and sent at kRedactionLevel (PRIORITY 4, IVRA_LEVEL "WARN").
/// The journal gets each message whole (formatted without the file target's cut; wide text as
/// UTF-8) up to kMessageLimitBytes; a longer one is cut at a character, ends with "…" and
/// carries `IVRA_CUT=1`. `TID` (the thread id) is sent with every entry. Syslog gets the file's
/// line, its message cut at LogTargetDefault::kMessageBufferUnits - 2 units (at a character).
/// The entry points carry no source position, so `CODE_FILE`, `CODE_LINE` and `CODE_FUNC` are
/// not sent. The threshold and the marker files work as for every target; there is no file, so
/// SetLocation() fails and SetEncoding() changes nothing.
///
/// Blocking: paced by journald, never held by a stuck one. An entry is one datagram to journald
/// (or the syslog daemon), sent at once while journald's queue has room. When the queue is full
/// the caller waits for room (the kernel wakes one waiting sender per entry journald reads) for
/// as long as journald shows progress: a journald that reads, however slowly, holds callers to
/// its pace and loses nothing (as libsystemd's blocking sd_journal_send). A journald that takes
/// no entry at all for platform::kJournalStallMs (5 s: stopped or stuck) holds a caller no
/// longer: the entry is dropped and counted (Dropped()), and later entries are dropped at once,
/// without waiting, until journald shows progress again (an entry gets through; meanwhile one
/// call a second waits up to 100 ms for room, so that a journald that reads again is found at
/// once). An entry larger than one datagram is passed to journald as a sealed memfd.
/// Nothing of the entry is kept once WriteEntry() returns. On Windows there is no system log
/// here: Open() always fails (the Windows Event Log is not written).
///
/// Threads: WriteEntry() may be called from any number of threads at once (between entries it
/// keeps only the drop counts, atomic). Open(), Close() and the settings are for setup and teardown.
class LogTargetJournal : public LogTargetBase {
 public:
  /// `name` (UTF-8) is the target's name in the registry; null gives the empty name.
  /// `identifier` (UTF-8) is the journal's SYSLOG_IDENTIFIER; null or empty: the program's name.
  explicit LogTargetJournal(const char* name, const char* identifier = nullptr);
  /// Does not unregister.
  ~LogTargetJournal() override;

  /// There is no file: false.
  bool OpenLogFile(platform::File& file) override;
  /// Finds the system's log (the journal, else syslog). False where there is neither.
  bool Open() override;
  /// Always true.
  bool Close() override;
  /// Filter by threshold, format the message, send it with its fields. Always true.
  bool WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                  const char16_t* context3, const char16_t* sourceName, const char* tag1,
                  const char* tag2, const char* format, std::va_list* args,
                  std::uint64_t timeMs) override;
  /// @overload
  bool WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                  const char16_t* context3, const char16_t* sourceName, const char16_t* tag1,
                  const char16_t* tag2, const char16_t* format, std::va_list* args,
                  std::uint64_t timeMs) override;

  /// The SYSLOG_IDENTIFIER of the entries (and the syslog tag).
  const std::string& Identifier() const noexcept { return identifier_; }
  /// Where entries go since the last Open() (kNone before it, after Close(), or when it failed).
  platform::SystemLog Destination() const noexcept {
    return destination_.load(std::memory_order_acquire);
  }
  /// Entries of this target that did not reach the log since it was made (journald stuck, no
  /// journald listening, no memory). Journal entries dropped are also told in-band: the next
  /// entry delivered carries their number as `IVRA_DROPPED`.
  std::uint64_t Dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  /// The longest message sent to the journal, in bytes of UTF-8 (64 MiB). journald itself takes
  /// larger entries; the bound keeps a runaway message from taking the process's memory (the
  /// entry is built in memory and copied to a memfd).
  static constexpr std::size_t kMessageLimitBytes = 64u << 20;
  /// The length of `utf8` cut to at most `limit` bytes without splitting a character.
  static std::size_t CutLength(std::string_view utf8, std::size_t limit) noexcept;
  /// The syslog priority of a level: 7 below 30 (trace, debug), 6 below 40 (info), 4 below 50
  /// (warn), 3 below 60 (error), 2 from 60 on (fatal, none).
  static int Priority(int level) noexcept;

 private:
  template <typename Char>
  bool WriteEntryAs(int level, const char16_t* context1, const char16_t* context2,
                    const char16_t* context3, const char16_t* sourceName, const Char* tag1,
                    const Char* tag2, const Char* format, std::va_list* args,
                    std::uint64_t timeMs);

  std::string identifier_;
  std::atomic<platform::SystemLog> destination_{platform::SystemLog::kNone};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> unreported_{0};  // dropped journal entries not yet told in-band
};

}  // namespace ivra
