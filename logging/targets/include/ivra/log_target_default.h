/// @file
/// The default log target: one file shared by several processes, one line per entry.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ivra/line_format.h"
#include "ivra/log_target_base.h"
#include "ivra/named_mutex.h"
#include "platform/printf_format.h"
#include "platform/critical_section.h"

namespace ivra {

/// The default log target: appends one line per entry to a file that several processes (and
/// threads) write at once. Lines never mix: each process appends under a named mutex whose name
/// is the file's bare name, so every file of that name shares it. A new file starts with the
/// byte order mark of the encoding; a file that should be UTF-16 and has no UTF-16 mark is moved
/// aside (renamed "<name> M-d-yyyy HH-mm-ss<extension>") and a new one begun, but only when its
/// head could be read while nobody writes it: a file in use is never moved. Every line goes in
/// the encoding of the file's mark (read at each opening; a file without a mark counts as what
/// its first line is, an empty one as the target's own encoding), also when that is not the
/// target's: a file never holds lines of two encodings where its head can be read. A file that
/// may be written but not read (mode 0200, a write-only share) is written all the same, in the
/// target's own encoding, since nothing tells it the file's. A file of kSizeLimit bytes or more
/// is emptied, looked at when the target opens and then at most once per kSizeCheckInterval of
/// log time; the emptied file begins again with the mark of the encoding its lines were in, so
/// that every writer of it, whoever emptied it, goes on in one encoding. A message that carries
/// an access token is replaced by kRedactionMessage.
///
/// Failures reach the caller through the results: Open() is false when the file can be neither
/// opened nor created for writing (so the registry does not list the target), and WriteEntry()
/// is false when the entry passed the threshold but its line is not in the file: the target is
/// not open, has no mutex (one that cannot be made: no file to keep it in), or the write failed.
///
/// Threads: WriteEntry() may be called from any number of threads and processes at once. Open(),
/// Close() and the settings of LogTargetBase are not synchronised with it.
class LogTargetDefault : public LogTargetBase {
 public:
  /// A file of this size or more is emptied.
  static constexpr std::int64_t kSizeLimit = 10485760;
  /// Least log time, in seconds, between two size checks while writing.
  static constexpr std::int64_t kSizeCheckInterval = 3600;
  /// Message buffer in units (bytes for narrow entries, UTF-16 units for wide ones); the text is
  /// cut at kMessageBufferUnits - 2.
  static constexpr std::size_t kMessageBufferUnits = 4096;

  /// `name` is UTF-8; null (or text that cannot be converted) leaves the name empty.
  explicit LogTargetDefault(const char* name);
  /// Closes the file and the mutex; does not unregister.
  ~LogTargetDefault() override;

  bool OpenLogFile(platform::File& file) override;
  /// Places the file in the temporary folder when no location was set, opens it, gets the file's
  /// named mutex and checks the size under it. False when the location is invalid or the file can
  /// be neither opened nor created.
  bool Open() override;
  /// Closes the file and the mutex. Always true.
  bool Close() override;
  /// Filter by threshold, then under the file's mutex: size check (at most once per hour of log
  /// time), the time stamp ("now" is read while the mutex is held, after the size check), and the
  /// append. POSIX builds the rest of the line before the wait, so that it can be handed to the
  /// process that owns the mutex, which stamps it with its own reading and appends it with its
  /// own line; Windows composes the whole line under the mutex. An entry with a time of its own
  /// keeps it. Returns once the line is in the file. True when it is (or when the threshold
  /// filtered the entry out, or another writer appended it for this one), false when it could
  /// not be written.
  bool WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                  const char16_t* context3, const char16_t* sourceName, const char* tag1,
                  const char* tag2, const char* format, std::va_list* args,
                  std::uint64_t timeMs) override;
  bool WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                  const char16_t* context3, const char16_t* sourceName, const char16_t* tag1,
                  const char16_t* tag2, const char16_t* format, std::va_list* args,
                  std::uint64_t timeMs) override;

  /// Where MoveAside last stored an old file; empty when it never did.
  const std::u16string& MovedAsidePath() const noexcept { return movedAsidePath_; }

 private:
  bool OpenLogFileImpl(platform::File& file, bool mutexHeld, NamedMutex* keep);
  bool CreateMarkedFile(platform::File& file, bool& created);
  bool EncodingOfFile(int& encoding);
  // The encoding of a file this target creates: its mark and its lines.
  int CreatedEncoding() const noexcept {
    return encoding_ == kEncodingUtf16 ? kEncodingUtf16 : kEncodingUtf8;
  }
  bool HasUtf16Mark();
  bool MoveAside();
  bool UseTempFolder(const std::u16string& fileName);
  bool LimitSize();
  // Runs with the mutex held: at most once a second, opens the file at the path again when the
  // path no longer names the open file.
  void FollowPath(std::uint64_t nowMs);
  // Runs with the mutex held: the size check, when the previous line's time is an interval or
  // more after the last check.
  void CheckSizeOnEntry(std::int64_t previousEntryTime);
  bool SizeCheckDue(std::int64_t previousEntryTime) const noexcept {
    return previousEntryTime - lastSizeCheck_ >= kSizeCheckInterval;
  }
  // Run by the first entry of a forked child that takes the entry lock over from a thread the
  // fork left behind.
  void TakeOverAfterFork();
  // Sets timeStamp_ and lastEntryTime_ from timeMs (0: now).
  void FormatTime(std::uint64_t timeMs);
  void FillLineFields(LineFields& fields, int level, const char16_t* context1,
                      const char16_t* context2, const char16_t* context3,
                      const char16_t* sourceName);
  // Appends line_ as the mutex's owner; `stamp` stamps the lines it carries for others. False
  // when it is not in the file (no file, a failed write).
  bool WriteLine(const platform::OwnerStamp* stamp);
  // Formats the message and builds line_ for the time `timeMs` (never 0); sets lastEntryTime_.
  template <typename Char>
  void ComposeLine(int level, const char16_t* context1, const char16_t* context2,
                   const char16_t* context3, const char16_t* sourceName, const Char* tag1,
                   const Char* tag2, const Char* format, std::va_list* args,
                   std::uint64_t timeMs);
  // The message of an entry: the format applied to its argument list (cut to fit the message
  // buffer), or the format itself when there is no list; empty for a null format.
  OL_PRINTF_FORMAT(2, 0) std::string_view FormatMessage(const char* format, std::va_list* args);
  std::u16string_view FormatMessage(const char16_t* format, std::va_list* args);
  // Both forms of WriteEntry: filter, lock, size check, format, build and append the line.
  template <typename Char>
  bool WriteEntryAs(int level, const char16_t* context1, const char16_t* context2,
                    const char16_t* context3, const char16_t* sourceName, const Char* tag1,
                    const Char* tag2, const Char* format, std::va_list* args,
                    std::uint64_t timeMs);

  std::unique_ptr<NamedMutex> fileMutex_;
  // The encoding of the lines written to file_: the one its mark says (set where file_ is opened).
  int lineEncoding_ = kEncodingUtf16;
  // The encoding OpenLogFileImpl found for the file it opened last (whichever handle it filled).
  int openedEncoding_ = kEncodingUtf16;
  // Set by Open around its OpenLogFile: the holder that keeps the mutex handle opening made.
  NamedMutex* openingMutex_ = nullptr;
  std::u16string movedAsidePath_;
  std::int64_t lastSizeCheck_ = 0;
  std::int64_t lastEntryTime_ = 0;
  static constexpr std::uint64_t kPathCheckIntervalMs = 1000;
  std::uint64_t lastPathCheckMs_ = 0;
  std::uint64_t lastMutexTryMs_ = 0;  // a target without a mutex looks for one once a second

  // Held by an entry from its formatting to its write: the buffers below and the times above
  // belong to one entry at a time.
  platform::CriticalSection entryLock_;
  // Reused by every entry, so that writing a line allocates nothing.
  LineBuffer line_;
  LineMiddleCache lineMiddle_;
  std::int64_t stampSecond_;
  char timeStamp_[kTimeStampCapacity];
  std::size_t timeStampLength_ = 0;
  char narrowMessage_[kMessageBufferUnits];
  char16_t wideMessage_[kMessageBufferUnits];
};

}  // namespace ivra
