// A mutex shared by name between processes of the same user, waited for without time-out, and
// (POSIX) the hand-over of lines to its owner with the record of the owner's appends.
//
// What each part promises:
// - The mutex (CreateOrOpen, Wait, Release, Close): one owner at a time among every thread of
//   every process of the user that opens the name; a dead owner never blocks the others (the next
//   is told kAbandoned); no wait has a time-out; nothing outlives a reboot.
// - The hand-over (WaitOrHandOver, AppendOwned): a line told kHandedOver is in its own file
//   whole, exactly once, stamped under the mutex; no line goes into another file; every living
//   writer's call returns. Windows: a pass-through (WaitOrHandOver is Wait, nothing is joined).
// - The append record (AppendOwned, RepairUnfinishedAppend): an append cut short by the death of
//   its owner is taken back by the next owner of that file, and the lines it carried are then
//   appended once. Windows: nothing to record (a WriteFile is not torn by its process's end).
// The protocol, step by step with its crash points: platform/hand_over_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class File;

// How an owner that carries a waiting writer's line stamps it with its own reading of the clock
// (POSIX hand-over, see WaitOrHandOver): the line starts with a time stamp of fixed width, which
// its writer made for `second`; the owner replaces its last characters (the milliseconds) with
// those of its own reading, and carries the line only when that reading falls in the same second
// and the first characters of the two stamps agree (a writer in another time zone, or a line made
// in an earlier second, goes the long way: its writer takes the mutex and stamps it itself).
struct LineStamp {
  // The line's time is its own (given by the caller): carried as it is.
  static constexpr std::int64_t kKeep = INT64_MIN;
  std::int64_t second = kKeep;  // whole seconds since 1970 of the stamp the line starts with
  std::uint32_t unitBytes = 1;  // bytes per character of the line: 1 (UTF-8) or 2 (UTF-16LE)
};

// The owner's reading of the clock as its stamp (ASCII), for the lines it carries.
struct OwnerStamp {
  std::int64_t second;  // whole seconds since 1970 of the reading
  const char* text;     // the stamp of the reading
  std::size_t fixed;    // leading characters that a carried line's stamp must already have
  std::size_t length;   // characters of the stamp; those from `fixed` on are written
};

enum class MutexWait {
  kAcquired,   // owned now
  kAbandoned,  // owned now; its previous owner ended without releasing it
  kFailed,     // not owned
  kHandedOver, // not owned: the line given to WaitOrHandOver was appended by the owner
};

// Windows: a kernel mutex (CreateMutexW, not initially owned, the name used unchanged without
// namespace prefix; on ERROR_ACCESS_DENIED, OpenMutexW with SYNCHRONIZE | MUTEX_MODIFY_STATE).
//
// POSIX: a robust, process-shared pthread mutex in a small shared file, in a folder private to the
// user (mode 0700, owner and mode checked; files 0600, opened with O_NOFOLLOW | O_CLOEXEC and
// checked with fstat). The folder is the first of these that is the user's own or can be made so:
// "/dev/shm/ivra-<uid>", "/run/user/<uid>/ivra", "<home>/.cache/ivra", "/tmp/ivra-<uid>"; a
// folder of that name that another user made first is passed over, never used. A mutex file is
// set up completely (its space reserved, so a full tmpfs fails the set-up instead of crashing a
// writer later) under a temporary name and then linked into place, so a file at the name is
// always set up. A file found damaged (wrong size, magic word or boot, or a mutex that refuses to
// lock) is replaced by a new one. A holder that dies hands the mutex to the next waiter, who is
// told kAbandoned (EOWNERDEAD, made consistent again). Uncontended, a wait and a release cost no
// system call. Nothing survives a reboot, and a child process never inherits ownership.
class NamedMutexHandle {
 public:
  NamedMutexHandle() = default;
  NamedMutexHandle(NamedMutexHandle&& other) noexcept;
  NamedMutexHandle& operator=(NamedMutexHandle&& other) noexcept;
  NamedMutexHandle(const NamedMutexHandle&) = delete;
  NamedMutexHandle& operator=(const NamedMutexHandle&) = delete;
  ~NamedMutexHandle() { Close(); }

  // Creates the mutex of that name or opens the existing one. Invalid on failure, with the OS
  // error kept (LastError()): for example another kind of object of that name (Windows), or
  // another user's object (POSIX: refused, never used).
  static NamedMutexHandle CreateOrOpen(const std::u16string& name);

  bool valid() const noexcept { return impl_ != nullptr; }

  // Waits without time-out. POSIX: a waiter wakes once a second to see whether its mutex file was
  // damaged or replaced meanwhile, and moves to the file at the name if so, so that nobody waits
  // for ever on a mutex that no release will ever reach.
  MutexWait Wait() noexcept;
  // Waits for the mutex in order to append `size` bytes (a line) to `file`, or hands them over.
  // POSIX: while another thread or process owns the mutex, the line is left in the mutex's shared
  // block, and the owner appends it together with its own (AppendOwned: one write for several
  // lines), stamped with the owner's reading of the clock as `stamp` says; kHandedOver then says
  // that the line is in the file, and the mutex is not owned. Otherwise, as Wait: owned now, and
  // the caller stamps and appends the line itself. A line is left only when it fits a slot and
  // `file` is, for certain (FileIdentity::SameFileAs), the file the owner appended to last; it is
  // appended only into that very file, by an owner that has it open. Windows: Wait.
  MutexWait WaitOrHandOver(const File& file, const void* line, std::size_t size,
                           LineStamp stamp = LineStamp()) noexcept;
  // Whether WaitOrHandOver may hand a line over (POSIX), so that a caller builds its line before
  // the wait; false where it never does (Windows), and a caller composes under the mutex.
  static bool JoinsLines() noexcept;
  // Releases a mutex this thread owns.
  bool Release() noexcept;

  // How many lines writers have left for the owner right now (POSIX; Windows: 0). For tests and
  // diagnostics.
  unsigned LinesWaiting() const noexcept;
  // This process's lines that owners appended for it (kHandedOver), and the lines of others it
  // appended as owner, since it started (POSIX; Windows: zero). For tests and diagnostics.
  struct HandOverCounts {
    std::uint64_t handedOver;
    std::uint64_t appendedForOthers;
  };
  static HandOverCounts Counts() noexcept;
  void Close() noexcept;

  // Appends `size` bytes to `file` (whose absolute path is `path`) as File::Append does, while
  // this thread owns the mutex. POSIX: lines that waiting writers left for the same file
  // (WaitOrHandOver) go out in the same write, after these bytes, stamped with `stamp` (without
  // one, only lines that keep their own time are carried). The append (which file, its size
  // before, the length, whose lines) is recorded in the mutex's shared block first, so that if
  // this process dies in the middle of the write, the next owner can undo what it left
  // (RepairUnfinishedAppend), and the lines of others in it are appended again; a whole write is
  // kept, and their lines count as written. Windows: File::Append; a WriteFile is not torn by the
  // end of its process, so nothing needs recording.
  bool AppendOwned(File& file, const std::u16string& path, const void* data, std::size_t size,
                   const OwnerStamp* stamp = nullptr) noexcept;
  // Run by an owner right after its wait. When an earlier owner died inside AppendOwned, the file
  // it was appending to (found by its recorded path and checked by identity: it may be a file of
  // the same name in another folder) is cut back to its size before that append if it ends inside
  // it; a complete append, or a file changed since, is left alone. True when it cut. `own`, when
  // given, is a file the caller has open: when it is the recorded file, it serves where the
  // recorded path does not (too long to keep, removed, renamed). Where neither finds the file,
  // the append stays unsettled, its carried lines neither written nor dropped, until an owner that
  // has that file open runs this: the lines then end up in the file exactly once.
  bool RepairUnfinishedAppend(const File* own = nullptr) noexcept;
  // Whether an earlier owner died inside AppendOwned and nobody has repaired it yet (Windows:
  // never): an owner without the file open may open it to give RepairUnfinishedAppend.
  bool AppendUnfinished() const noexcept;
  // Tells the record that a file was changed otherwise than by AppendOwned (emptied, replaced,
  // possibly changed by someone else): the next AppendOwned measures the size again.
  void ForgetAppendedSize() noexcept;

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace platform
