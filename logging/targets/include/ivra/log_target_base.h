/// @file
/// The abstract log target: its settings, the log location and the marker files.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/critical_section.h"
#include "platform/file.h"

namespace ivra {

class LogTargetBase;
class LogTargetRegistry;

/// What a target tells the registry that lists it (LogTargetRegistry implements it; the target
/// knows it only through this, so the targets need nothing of the layer above them).
class TargetHolder {
 public:
  /// The target's threshold changed (any thread, at any time).
  virtual void ThresholdChanged(LogTargetBase& target) noexcept = 0;
  /// The target's file, which was `before`, is another one now, the same path naming another
  /// file (it was moved, replaced or removed and made again, and the target followed its path).
  virtual void FileFollowed(LogTargetBase& target,
                            const platform::FileIdentity& before) noexcept = 0;
  /// The target is being destroyed: take it out before the call returns.
  virtual void Destroyed(LogTargetBase& target) noexcept = 0;

 protected:
  ~TargetHolder() = default;
};

/// The abstract log target: where its file is (SetLocation()), in which encoding
/// (SetEncoding()) and from which level on it writes (SetThreshold()). LogTargetDefault is the
/// one concrete kind. A target is made by its owner, registered with the LogTargetRegistry under
/// its name (which opens it), unregistered (the last unregistration closes it) and destroyed by
/// its owner.
///
/// Identity: the destination a target writes to, which decides which targets of one name write
/// one file (the registry writes each entry once per destination): for a file target the identity
/// of its open file (platform::FileIdentity: device and inode, volume and file index), never its
/// path text, so every spelling of one file is one destination; unknown while it has no file (then
/// it shares with none). A concrete target reports every change of its file (NoteFile()); a
/// target that writes elsewhere than a file fixes one identity for its kind (FixIdentity()).
///
/// Destruction: a target that is still registered is taken out of the registry before it is
/// taken apart: a concrete class calls LeaveRegistry() first in its destructor (LogTargetDefault
/// and LogTargetJournal do), so that no thread writes through a half-destroyed target; the base
/// destructor does it for a class that did not (safe only while no thread logs under its name).
/// The owner still may, and usually does, unregister before destroying.
///
/// Threads: SetThreshold() may be called from any thread while others write: the threshold is
/// one atomic word, stored once per call and read (relaxed: it orders nothing else) once per
/// entry, so an entry is written or dropped by one threshold, the one in force when it is
/// filtered. The other settings take no lock and are not synchronised with writing: make them
/// before registering, or while no thread writes through the target. WriteEntry() may be called
/// from several threads at once.
class LogTargetBase {
 public:
  /// Opens the file at the target's path for appending, creating it with its byte order mark when
  /// it does not exist. False when it can be neither opened nor created.
  virtual bool OpenLogFile(platform::File& file) = 0;
  /// Neither closes the file nor leaves the registry: the owner unregisters first.
  virtual ~LogTargetBase();
  /// Called by LogTargetRegistry on every Register; false keeps the target out of the registry.
  virtual bool Open() = 0;
  /// Called by LogTargetRegistry when the last registration is removed; its result is
  /// Unregister's.
  virtual bool Close() = 0;
  /// Writes one entry (narrow tags and format, UTF-8). `args` is the argument list of the format,
  /// read once from where it stands; null means the format text itself is the message. `timeMs` is
  /// milliseconds since 1970-01-01 UTC, 0 for now. Null contexts and tags count as empty. An
  /// entry below the threshold is dropped.
  /// @return What the concrete target says (LogTargetDefault: false when the entry passed the
  ///         threshold but its line is not in the file).
  virtual bool WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                          const char16_t* context3, const char16_t* sourceName, const char* tag1,
                          const char* tag2, const char* format, std::va_list* args,
                          std::uint64_t timeMs) = 0;
  /// The same entry with wide (UTF-16) tags and format.
  /// @return As the narrow form.
  virtual bool WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                          const char16_t* context3, const char16_t* sourceName,
                          const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                          std::va_list* args, std::uint64_t timeMs) = 0;

  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  /// 1 = UTF-16 little-endian, 0 = UTF-8 (any other value counts as 0): the mark of a file the
  /// target creates afterwards, and (1) whether a file without the UTF-16 mark is moved aside when
  /// the target next opens its file. Lines are written in the encoding of the mark of the file
  /// they go to, whatever was set and in whichever order (LogTargetDefault), so that a file never
  /// holds two: call it before SetLocation(), which creates the file, for a file of this encoding.
  void SetEncoding(int encoding);
  /// Places the log file: `fileName` (a bare name; null or empty keeps the current one) in `folder`
  /// (null or empty: the temporary folder, created when missing). Creates the file with its mark
  /// when it does not exist; an open target switches to the new file. False, and every later Open
  /// fails, when the name is not bare, the path does not fit, the temporary folder cannot be
  /// determined or the file can be neither opened nor created.
  bool SetLocation(const char16_t* fileName, const char16_t* folder);
  /// Sets the threshold (entries below it are dropped), then applies the marker files in the
  /// temporary folder, the user's own only: "<file name>.trace" (the log file's name with its
  /// extension replaced: "app.trace" for "app.log") sets 10, else "<file name>.debug" lowers it
  /// to 20; without either, "kel.trace" and "kel.debug" alike. Markers are read here only: one
  /// made later counts from the next call. Any thread, at any time: the result is stored once.
  void SetThreshold(int level);
  /// The threshold that SetThreshold(`level`) would store now (the marker files applied), without
  /// storing it.
  int ThresholdWithMarkers(int level) const;

  /// The target's name, under which the registry lists it.
  const std::u16string& Name() const noexcept { return name_; }
  /// The log file's name ("IVRA.log" until SetLocation() gives another).
  const std::u16string& FileName() const noexcept { return fileName_; }
  /// The log file's full path; empty until a location is set or the target is opened.
  const std::u16string& FilePath() const noexcept { return filePath_; }
  /// The least level written.
  int Threshold() const noexcept { return threshold_.load(std::memory_order_relaxed); }
  /// The identity of the destination: the open file's (unknown while there is none), or the one
  /// fixed for a target that writes no file. Any thread: read from three atomic words.
  platform::FileIdentity Identity() const noexcept {
    platform::FileIdentity id;
    id.device = identityDevice_.load(std::memory_order_relaxed);
    id.inode = identityInode_.load(std::memory_order_relaxed);
    id.birth = identityBirth_.load(std::memory_order_relaxed);
    return id;
  }
  /// Whether both write one destination (both identities known and equal).
  bool SameDestinationAs(const LogTargetBase& other) const noexcept {
    const std::uint64_t inode = identityInode_.load(std::memory_order_relaxed);
    const std::uint64_t device = identityDevice_.load(std::memory_order_relaxed);
    return (inode != 0 || device != 0) &&
           inode == other.identityInode_.load(std::memory_order_relaxed) &&
           device == other.identityDevice_.load(std::memory_order_relaxed) &&
           identityBirth_.load(std::memory_order_relaxed) ==
               other.identityBirth_.load(std::memory_order_relaxed);
  }
  /// 1 (UTF-16 little-endian, the default) or 0 (UTF-8).
  int Encoding() const noexcept { return encoding_; }
  /// Whether Open() succeeded and Close() has not run since.
  bool IsOpen() const noexcept { return isOpen_; }
  /// False after a SetLocation() that failed: every Open() fails then, until a SetLocation()
  /// succeeds.
  bool IsLocationValid() const noexcept { return locationValid_; }
  /// The number of registry lists that hold the target (read under its lock).
  int RegistrationCount() const noexcept;

 protected:
  /// File name "IVRA.log", no path, threshold 30 (after the markers of "IVRA.log"), UTF-16.
  LogTargetBase();

  std::u16string name_;           ///< The target's name (set by the concrete class).
  std::u16string separator_;      ///< The text between two fields of a line: " | ".
  std::u16string fileName_;       ///< The log file's bare name.
  std::u16string filePath_;       ///< The log file's path, folder and name.
  std::atomic<int> threshold_{30};  ///< The least level written (see Threads above).
  platform::File file_;           ///< The open log file, when open.
  bool locationValid_ = true;     ///< False after a failed SetLocation().
  bool isOpen_ = false;           ///< Set by a successful Open(), cleared by Close().

  /// Records the identity of the target's file, `now` (unknown: no file), after every change of
  /// file_ (opening, following the path, emptying). A change of file at the same path (SetLocation
  /// not running) is told to the registry, so that targets that wrote the old file by another
  /// spelling follow too. Ignored once FixIdentity() was called.
  void NoteFile(const platform::FileIdentity& now) noexcept;
  /// For a target that writes no file: the identity of its destination, for good.
  void FixIdentity(const platform::FileIdentity& identity) noexcept;
  /// Notes file_'s identity when the scope ends, if `file` is file_ (for an opening into either).
  class FileNote {
   public:
    /// Watches `file`: noted at the end of the scope when it is `target`'s own file.
    FileNote(LogTargetBase& target, const platform::File& file) noexcept
        : target_(&file == &target.file_ ? &target : nullptr) {}
    /// Notes the target's file identity (LogTargetBase::NoteFile), if the file was its own.
    ~FileNote() {
      if (target_ != nullptr) target_->NoteFile(target_->file_.identity());
    }
    FileNote(const FileNote&) = delete;
    FileNote& operator=(const FileNote&) = delete;

   private:
    LogTargetBase* target_;
  };
  /// True once after the registry asked the target to look at its path at its next entry (another
  /// target found that path naming another file).
  bool TakePathCheck() noexcept {
    return pathCheckAsked_.load(std::memory_order_relaxed) &&
           pathCheckAsked_.exchange(false, std::memory_order_relaxed);
  }
  /// Takes the target out of the registry that lists it (without Close()); returns once no thread
  /// can write through it. Any number of times; the first line of a concrete destructor.
  void LeaveRegistry() noexcept;

 private:
  void StoreIdentity(const platform::FileIdentity& id) noexcept {
    identityDevice_.store(id.device, std::memory_order_relaxed);
    identityInode_.store(id.inode, std::memory_order_relaxed);
    identityBirth_.store(id.birth, std::memory_order_relaxed);
  }

  // Only the registry changes the registration count, under countLock_, and the holder.
  friend class LogTargetRegistry;
  int registrationCount_ = 0;
  mutable platform::CriticalSection countLock_;
  // The registry's part that lists the target; null while it is not listed.
  std::atomic<TargetHolder*> holder_{nullptr};
  std::atomic<std::uint64_t> identityDevice_{0};
  std::atomic<std::uint64_t> identityInode_{0};
  std::atomic<std::uint64_t> identityBirth_{0};
  bool identityFixed_ = false;
  // Set while SetLocation opens: a new file at a new path is no following.
  bool relocating_ = false;
  std::atomic<bool> pathCheckAsked_{false};

 protected:
  int encoding_ = 1;  ///< 1 = UTF-16 little-endian, 0 = UTF-8.
};

}  // namespace ivra
