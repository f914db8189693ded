// The system's own log: systemd's journal (its native protocol), else syslog's /dev/log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Where entries for the system's log go.
enum class SystemLog {
  kNone,     // nowhere: no journal and no syslog socket (and always on Windows)
  kJournal,  // systemd's journal, one entry with fields each (SendToJournal)
  kSyslog,   // syslog (/dev/log), one line each (SendToSyslog)
};

// Which log this process reaches now. POSIX: the journal when journald's socket
// (/run/systemd/journal/socket) is there; else syslog when the syslog socket /dev/log is there;
// else kNone. A few stat calls: cheap enough for every open of a target, not meant for every
// line. Windows: always kNone (the Event Log is not written).
SystemLog FindSystemLog() noexcept;

// One field of a journal entry: an upper-case name (A-Z, 0-9, '_', not starting with '_') and
// its value (UTF-8; any bytes, newlines included).
struct SystemLogField {
  std::string_view name;
  std::string_view value;
};

// Sends one entry of `count` fields to the journal, in the journal's native form, as one datagram
// on a non-blocking socket of the process's own (an entry too large for a datagram goes as a
// sealed memfd). When journald's queue is full the caller waits for room, as a blocking send
// would, for as long as journald shows progress (an entry of any thread got through): a journald
// that reads, however slowly, loses nothing. One that shows no progress for kJournalStallMs
// (stopped or stuck) holds a caller no longer: the entry is dropped, and later entries are
// dropped at once until journald shows progress again (meanwhile one call a second waits up to
// 100 ms for room, so that a journald that reads again is found at once). False when the entry is dropped, for that or any other reason (no journald
// listening, no memory). Thread-safe and fork-safe.
bool SendToJournal(const SystemLogField* fields, std::size_t count) noexcept;

// How long journald (or the syslog daemon) may take no entry at all before a caller stops waiting
// for it and drops the entry: 5 s.
constexpr int kJournalStallMs = 5000;

// Sends one line to syslog's socket /dev/log as syslog(3) would ("<PRI>Mmm dd HH:MM:SS
// identifier[pid]: line", facility user, the syslog `priority` 0 emergency .. 7 debug), but as
// SendToJournal sends: paced by the daemon while it reads, dropped (false) once it has shown no
// progress for kJournalStallMs.
// A /dev/log that is a stream socket (rare) is not reached: false. False on Windows.
bool SendToSyslog(std::string_view identifier, int priority, std::string_view line) noexcept;

// The program's short name (the last part of the path it was started by; empty when unknown).
std::string ProgramName();

}  // namespace platform
