// ivra::LogTargetDefault: appends one line per entry to a file shared by several processes.
#include "ivra/log_target_default.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "ivra/file_system_helpers.h"
#include "platform/clock.h"
#include "platform/critical_section.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace ivra {

namespace {

constexpr unsigned char kUtf16Mark[] = {0xFF, 0xFE};
constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};

// FF FE or FE FF in the first `got` bytes read.
bool IsUtf16Mark(const unsigned char* head, int got) {
  return got >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF));
}

// The calling thread's id as decimal text, made once per thread (and once more in a child made by
// fork, whose thread has an id of its own).
struct ThreadIdText {
  bool ready;
  std::size_t length;
  char digits[10];
};
thread_local ThreadIdText t_threadIdText;

void ForgetThreadIdText() { t_threadIdText.ready = false; }
// Registered at load, not at the first line: a guard of static initialisation that another thread
// holds at a fork would stop the child's first line for ever.
[[maybe_unused]] const bool g_threadIdTextForgotten =
    (platform::RunInForkedChild(&ForgetThreadIdText), true);

inline std::string_view CurrentThreadIdText() {
  ThreadIdText& cache = t_threadIdText;
  if (!cache.ready) {
    cache.length = FormatThreadId(platform::CurrentThreadId(), cache.digits);
    cache.ready = true;
  }
  return std::string_view(cache.digits, cache.length);
}

// Formats with "%s" alone take the shortcut of copying their one value (cut like the formatting
// would cut it): the logging service hands every message over so.
template <typename Char>
bool IsPlainStringFormat(const Char* format) {
  return format[0] == Char('%') && format[1] == Char('s') && format[2] == Char(0);
}

template <typename Char>
std::basic_string_view<Char> PlainStringValue(std::va_list* args, const Char* nullText) {
  const Char* text = va_arg(*args, const Char*);
  if (text == nullptr) text = nullText;
  const std::size_t length = std::char_traits<Char>::length(text);
  const std::size_t limit = LogTargetDefault::kMessageBufferUnits - 2;
  return std::basic_string_view<Char>(text, length < limit ? length : limit);
}

// Releases an owned mutex when the scope ends, also when an allocation fails on the way: the
// other writers wait for it without time-out.
template <typename Mutex>
class OwnedMutex {
 public:
  explicit OwnedMutex(Mutex* mutex) : mutex_(mutex) {}
  ~OwnedMutex() {
    if (mutex_ != nullptr) mutex_->Release();
  }
  OwnedMutex(const OwnedMutex&) = delete;
  OwnedMutex& operator=(const OwnedMutex&) = delete;

 private:
  Mutex* mutex_;
};

std::int64_t NowSeconds() { return static_cast<std::int64_t>(platform::NowMs() / 1000); }

}  // namespace

LogTargetDefault::LogTargetDefault(const char* name)
    : line_(kEncodingUtf16), stampSecond_(std::numeric_limits<std::int64_t>::min()) {
  timeStamp_[0] = '\0';
  narrowMessage_[0] = '\0';
  wideMessage_[0] = u'\0';
  if (name != nullptr) {
    std::u16string converted;
    if (Utf8ToWide(name, converted)) name_ = std::move(converted);
  }
}

LogTargetDefault::~LogTargetDefault() {
  LeaveRegistry();
  file_.Close();
  if (fileMutex_) {
    fileMutex_->Close();
    fileMutex_.reset();
  }
}

bool LogTargetDefault::OpenLogFile(platform::File& file) {
  return OpenLogFileImpl(file, false, openingMutex_);
}

// The whole of opening runs under the file's mutex (taken here unless the caller holds it): the
// mark test and the moving aside see no half-made file of another process, and a new file gets its
// byte order mark before any other process can append a line (which would otherwise land at
// offset 0 and be overwritten, or put the mark behind it). `keep`, when given, is a holder without
// handle that gets the handle and keeps it for the caller; otherwise the handle is closed again.
bool LogTargetDefault::OpenLogFileImpl(platform::File& file, bool mutexHeld, NamedMutex* keep) {
  const FileNote note(*this, file);
  NamedMutex own;
  NamedMutex& lock = keep != nullptr ? *keep : own;
  bool locked = false;
  if (!mutexHeld) {
    lock.CreateOrOpen(fileName_);
    // An abandoned mutex is owned all the same. Without a mutex the file is opened all the same.
    const platform::MutexWait wait =
        lock.HasHandle() ? lock.Wait() : platform::MutexWait::kFailed;
    locked = wait != platform::MutexWait::kFailed;
    if (locked && lock.AppendUnfinished()) {
      // The file at the path serves the repair where the recorded path does not (relative to
      // another working folder); closed again before any moving aside.
      const platform::File existing = platform::File::OpenExisting(filePath_);
      lock.RepairUnfinishedAppend(existing.valid() ? &existing : nullptr);
    }
  }
  OwnedMutex<NamedMutex> owned(locked ? &lock : nullptr);
  if (encoding_ == kEncodingUtf16 && !HasUtf16Mark()) {
    file.Close();
    MoveAside();
  }
  file = platform::File::OpenExisting(filePath_);
  bool created = false;
  if (!file.valid() && !CreateMarkedFile(file, created)) return false;
  // The lines follow the file's mark, whatever the encoding asked for: a file is never given
  // lines of two encodings (SetEncoding after SetLocation, a file of the other encoding that
  // could not be moved aside, another program's file).
  int lineEncoding = created ? CreatedEncoding() : kEncodingUtf8;
  // A file that may be written but not read (mode 0200, another user's write-only file): its
  // mark cannot be learned, and it gets the target's own encoding. Writing it is what was asked.
  if (!created && !EncodingOfFile(lineEncoding)) lineEncoding = CreatedEncoding();
  openedEncoding_ = lineEncoding;
  if (&file == &file_) lineEncoding_ = lineEncoding;
  return true;
}

// The encoding of a file that exists, from its first bytes, read while others may be writing it:
// its byte order mark; else (a UTF-8 file emptied at the size limit goes on without a mark)
// UTF-16 when the second byte is zero (the first unit of a line is a digit of its time stamp,
// and UTF-8 text holds no zero byte), else UTF-8; an empty file takes the target's own encoding,
// without a mark (a file that exists is never given one). False when the file cannot be read.
bool LogTargetDefault::EncodingOfFile(int& encoding) {
  unsigned char head[3] = {0, 0, 0};
  const int got = platform::ReadFileHeadShared(filePath_, head, sizeof head);
  if (got < 0) return false;
  if (got == 0) {
    encoding = CreatedEncoding();
  } else if (IsUtf16Mark(head, got)) {
    encoding = kEncodingUtf16;
  } else if (got == 3 && std::memcmp(head, kUtf8Mark, sizeof kUtf8Mark) == 0) {
    encoding = kEncodingUtf8;
  } else {
    encoding = got >= 2 && head[1] == 0 ? kEncodingUtf16 : kEncodingUtf8;
  }
  return true;
}

// Creates the file with its byte order mark. When another process created it first (one that
// does not take the mutex around it), its file is opened instead of failing.
// `created` tells whether the file is the one made here.
bool LogTargetDefault::CreateMarkedFile(platform::File& file, bool& created) {
  platform::FileError error = platform::FileError::kNone;
  platform::File made = platform::File::CreateNew(filePath_, &error);
  if (made.valid()) {
    if (CreatedEncoding() == kEncodingUtf16) {
      made.Append(kUtf16Mark, sizeof kUtf16Mark);
    } else {
      made.Append(kUtf8Mark, sizeof kUtf8Mark);
    }
    file = std::move(made);
    created = true;
    return true;
  }
  if (error != platform::FileError::kExists) return false;
  file = platform::File::OpenExisting(filePath_);
  return file.valid();
}

// Read only while nobody writes the file. A file that cannot be read so (missing, in use, not
// readable) counts as marked, so that only a file whose head was read is ever moved aside; what
// its lines are written in is EncodingOfFile's to say.
bool LogTargetDefault::HasUtf16Mark() {
  unsigned char head[2] = {0, 0};
  const int got = platform::ReadFileHead(filePath_, head, sizeof head);
  return got < 0 || IsUtf16Mark(head, got);
}

bool LogTargetDefault::MoveAside() {
  if (filePath_.empty()) return false;
  std::u16string stamp;
  if (!DateTimeStamp(stamp)) return false;
  std::u16string newName = filePath_;
  RemoveExtension(newName);
  newName += u' ';
  newName += stamp;
  std::u16string extension;
  if (GetExtension(filePath_, extension)) AddExtension(newName, extension);
  if (FileExists(newName)) return false;
  if (!platform::RenameNoReplace(filePath_, newName)) return false;
  movedAsidePath_ = std::move(newName);
  return true;
}

bool LogTargetDefault::UseTempFolder(const std::u16string& fileName) {
  std::u16string path;
  if (!platform::GetTempFolder(path)) return false;
  if (!FileExists(path) &&
      platform::CreateDirectoryTree(path) == platform::CreateTreeResult::kFailed) {
    return false;
  }
  if (!AppendPath(path, fileName)) return false;
  filePath_ = std::move(path);
  return true;
}

// Runs with the file's mutex held. The emptied file begins again with the mark of the encoding
// its lines were in, before anyone can append: the other writers that have it open go on in the
// encoding they learned from its mark, and whoever opens it later learns that same one, so its
// lines never mix, whichever writer empties it (an empty file without a mark would be taken for
// the encoding of whoever opens it next, this very target included).
bool LogTargetDefault::LimitSize() {
  std::int64_t size = platform::FileSize(filePath_);
  // A file that may be written but not read: measured through the target's own handle.
  if (size < 0 && file_.valid() && file_.IsAt(filePath_)) size = file_.Size();
  if (size < 0) return false;
  if (size < kSizeLimit) return true;
  const int emptiedEncoding = file_.valid() ? lineEncoding_ : CreatedEncoding();
  file_.Close();
  platform::TruncateExisting(filePath_);
  if (fileMutex_) fileMutex_->ForgetAppendedSize();
  {
    platform::File emptied = platform::File::OpenExisting(filePath_);
    if (emptied.valid() && emptied.Size() == 0) {
      if (emptiedEncoding == kEncodingUtf16) {
        emptied.Append(kUtf16Mark, sizeof kUtf16Mark);
      } else {
        emptied.Append(kUtf8Mark, sizeof kUtf8Mark);
      }
    }
  }
  return OpenLogFileImpl(file_, true, nullptr);
}

bool LogTargetDefault::Open() {
  if (!locationValid_) return false;
  if (filePath_.empty() && !UseTempFolder(fileName_)) return false;
  // A relative path is fixed to the working folder of the opening (POSIX): the file the target
  // opened stays its file when the process changes folder, and the mutex's record names it so
  // that an owner working in another folder finds that same file.
  platform::MakeAbsolute(filePath_);
  if (!file_.valid()) {
    // The first opening's handle of the mutex becomes the target's own rather than being closed
    // and opened again just below (same mutex: the name is fileName_ in both).
    std::unique_ptr<NamedMutex> made;
    if (!fileMutex_) made = std::make_unique<NamedMutex>();
    openingMutex_ = made.get();
    const bool opened = OpenLogFile(file_);
    openingMutex_ = nullptr;
    if (!opened) return false;
    if (made) fileMutex_ = std::move(made);
  }
  if (!fileMutex_) fileMutex_ = std::make_unique<NamedMutex>();
  if (!fileMutex_->CreateOrOpen(fileName_) && errno == EPROTO) {
    // The mutex file is one of processes of another ABI (its reason is on stderr): no line of
    // ours would exclude theirs. Said here; lines look for the mutex again (WriteEntryAs).
    return false;
  }
  lastSizeCheck_ = lastEntryTime_ = NowSeconds();
  const platform::MutexWait wait =
      fileMutex_->HasHandle() ? fileMutex_->Wait() : platform::MutexWait::kFailed;
  if (wait != platform::MutexWait::kFailed) {
    // Also after an abandoned wait: the mutex is ours and must be released.
    OwnedMutex<NamedMutex> owned(fileMutex_.get());
    // The target's own handle serves the repair where the recorded path does not.
    fileMutex_->RepairUnfinishedAppend(&file_);
    // Whatever was known of the file's size may be stale by now (another process, or someone
    // without the mutex, may have changed it): the first append measures it again.
    fileMutex_->ForgetAppendedSize();
    LimitSize();
  }
  isOpen_ = true;
  return true;
}

bool LogTargetDefault::Close() {
  file_.Close();
  if (fileMutex_) {
    fileMutex_->Close();
    fileMutex_.reset();
  }
  isOpen_ = false;
  return true;
}

void LogTargetDefault::CheckSizeOnEntry(std::int64_t previousEntryTime) {
  // The time of the previous line: the check runs at the first entry after a line stamped an
  // interval or more after the last check.
  if (SizeCheckDue(previousEntryTime) && LimitSize()) {
    lastSizeCheck_ = previousEntryTime;
  }
}

// Inline, as are the other helpers of a line below: each runs once per line.
inline void LogTargetDefault::FormatTime(std::uint64_t timeMs) {
  if (timeMs == 0) timeMs = platform::NowMs();
  const std::uint64_t wholeSeconds = timeMs / 1000;
  const auto seconds = static_cast<std::int64_t>(wholeSeconds);
  const auto milliseconds = static_cast<unsigned>(timeMs - wholeSeconds * 1000);
  lastEntryTime_ = seconds;
  // The local-time conversion and the date and time text change once a second at most.
  if (seconds != stampSecond_) {
    platform::CivilTime local;
    if (!platform::ToLocalTime(seconds, local)) local = platform::CivilTime();
    FormatSecondStamp(local, timeStamp_);
    timeStamp_[kSecondStampLength] = ':';
    timeStampLength_ = kSecondStampLength + 4;
    stampSecond_ = seconds;
  }
  // The milliseconds as three digits: the first, then the last two from a table.
  static constexpr char kTwoDigits[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const unsigned hundreds = milliseconds / 100;
  timeStamp_[kSecondStampLength + 1] = static_cast<char>('0' + hundreds);
  std::memcpy(timeStamp_ + kSecondStampLength + 2, kTwoDigits + 2 * (milliseconds - 100 * hundreds),
              2);
}

inline void LogTargetDefault::FillLineFields(LineFields& fields, int level,
                                             const char16_t* context1, const char16_t* context2,
                                             const char16_t* context3,
                                             const char16_t* sourceName) {
  fields.timeStamp = std::string_view(timeStamp_, timeStampLength_);
  fields.level = level;
  fields.context1 = context1;
  fields.context2 = context2;
  fields.context3 = context3;
  fields.sourceName = sourceName;
  fields.threadId = CurrentThreadIdText();
  fields.separator = separator_;
}

bool LogTargetDefault::WriteLine(const platform::OwnerStamp* stamp) {
  // One write per line, line end included; nothing is buffered. The append is recorded with the
  // mutex, so that a writer dying inside it leaves nothing the next owner cannot take back.
  return file_.valid() &&
         fileMutex_->AppendOwned(file_, filePath_, line_.data(), line_.size(), stamp);
}

// POSIX lets a user remove or rename the log while writers have it open (Windows refuses both):
// their lines would go on into a file nobody finds. Under the mutex, at most once a second, the
// writer makes sure that the path still names its file, and otherwise opens the file at the path
// (made anew with its mark when missing). The size known to the mutex's record is dropped at the
// same time, so that a file changed without the mutex is measured again. The file held is given
// up only for one opened at the path: while none can be opened there (its folder renamed away or
// removed, access refused, no room for a new file), lines go on into the file held, where they can
// be found, rather than nowhere, and the path is looked at again a second later.
void LogTargetDefault::FollowPath(std::uint64_t nowMs) {
  if (!TakePathCheck() && nowMs - lastPathCheckMs_ < kPathCheckIntervalMs &&
      nowMs >= lastPathCheckMs_) {
    return;
  }
  lastPathCheckMs_ = nowMs;
  fileMutex_->ForgetAppendedSize();
  if (file_.IsAt(filePath_)) return;
  platform::File opened;
  if (OpenLogFileImpl(opened, true, nullptr)) {
    // The file at the path now: its lines follow its own mark (another writer may have made it
    // anew in the other encoding).
    file_ = std::move(opened);
    lineEncoding_ = openedEncoding_;
    NoteFile(file_.identity());
  }
}

// A forked child whose parent's thread was cut off inside an entry: what that thread was changing
// may be half made.
void LogTargetDefault::TakeOverAfterFork() {
  // The stamp text: FormatTime writes the text of a new second before it names the second, so a
  // text cut off in the middle would pass for the old second's.
  stampSecond_ = std::numeric_limits<std::int64_t>::min();
  // The line cache needs nothing here: a cache cut off while it was filled matches no inputs (it
  // names its key only once whole), and a whole one is right for whichever thread it matches.
  //
  // The thread may have been closing the file or opening another (following the path, emptying
  // it): the child keeps the descriptor only when it is still the very file the target opened,
  // and writes through no other (a number closed in the parent is given by the child's next open
  // to a file of its own). Without one, the path is opened at this entry.
  file_.ForgetUnlessSame();
  lastPathCheckMs_ = 0;
}

inline std::string_view LogTargetDefault::FormatMessage(const char* format,
                                                      std::va_list* args) {
  if (format == nullptr) return {};
  if (args == nullptr) return format;  // no argument list: the format is the message
  if (IsPlainStringFormat(format)) return PlainStringValue(args, "(null)");
  // At most kMessageBufferUnits - 2 bytes of text; the last unit stays a terminator.
  narrowMessage_[kMessageBufferUnits - 1] = '\0';
  platform::FormatNarrowV(narrowMessage_, kMessageBufferUnits - 1, format, *args);
  return narrowMessage_;
}

inline std::u16string_view LogTargetDefault::FormatMessage(const char16_t* format,
                                                           std::va_list* args) {
  if (format == nullptr) return {};
  if (args == nullptr) return format;
  if (IsPlainStringFormat(format)) return PlainStringValue(args, u"(null)");
  wideMessage_[kMessageBufferUnits - 1] = u'\0';
  platform::FormatWideV(wideMessage_, kMessageBufferUnits - 1, format, *args);
  return wideMessage_;
}

// Inline in both of its callers (an out-of-line call of ten arguments costs more than its
// frame saves).
template <typename Char>
__attribute__((always_inline)) inline void LogTargetDefault::ComposeLine(int level, const char16_t* context1,
                                          const char16_t* context2, const char16_t* context3,
                                          const char16_t* sourceName, const Char* tag1,
                                          const Char* tag2, const Char* format,
                                          std::va_list* args, std::uint64_t timeMs) {
  const auto message = FormatMessage(format, args);
  FormatTime(timeMs);
  LineFields fields;
  FillLineFields(fields, level, context1, context2, context3, sourceName);
  line_.Reset(lineEncoding_);
  BuildLine(line_, lineMiddle_, fields, tag1, tag2, message);
  line_.AppendLineEnd();
}

template <typename Char>
bool LogTargetDefault::WriteEntryAs(int level, const char16_t* context1, const char16_t* context2,
                                    const char16_t* context3, const char16_t* sourceName,
                                    const Char* tag1, const Char* tag2, const Char* format,
                                    std::va_list* args, std::uint64_t timeMs) {
  // Relaxed: the threshold orders nothing else, and the entry is filtered by one reading of it.
  if (level < threshold_.load(std::memory_order_relaxed)) return true;
  if (!fileMutex_) return false;
  // The target's buffers and times belong to one entry at a time.
  platform::CriticalSectionGuard entry(entryLock_);
  if (!fileMutex_->HasHandle()) {
    // No mutex (refused, none to be made): looked for again once a second, as a damaged one is;
    // until then no line is written.
    const std::uint64_t nowMs = platform::NowMs();
    if (nowMs - lastMutexTryMs_ < kPathCheckIntervalMs) return false;
    lastMutexTryMs_ = nowMs;
    if (!fileMutex_->CreateOrOpen(fileName_)) return false;
  }
  if (entry.TakenOverAfterFork()) TakeOverAfterFork();
  const std::int64_t previousEntryTime = lastEntryTime_;

  if (!platform::NamedMutexHandle::JoinsLines()) {
    // Nothing is handed over (Windows): the whole line is composed under the mutex.
    if (fileMutex_->Wait() == platform::MutexWait::kFailed) return false;
    OwnedMutex<NamedMutex> owned(fileMutex_.get());
    fileMutex_->RepairUnfinishedAppend(&file_);
    CheckSizeOnEntry(previousEntryTime);
    const std::uint64_t nowMs = platform::NowMs();
    FollowPath(nowMs);
    ComposeLine(level, context1, context2, context3, sourceName, tag1, tag2, format, args,
                timeMs != 0 ? timeMs : nowMs);
    return WriteLine(nullptr);
  }

  // The line is built before the mutex is taken, so that the mutex is held for the write alone,
  // and a line ready when another process owns the mutex can be handed to it. Its time stamp is
  // then the owner's: taken while the mutex is held, after the size check, with one reading of
  // the clock for every line of the write (platform::LineStamp), so that stamps never go back in
  // the file and every line after an emptying is stamped after it. A line with a time of its own
  // keeps it.
  ComposeLine(level, context1, context2, context3, sourceName, tag1, tag2, format, args,
              timeMs != 0 ? timeMs : platform::NowMs());
  platform::LineStamp stamp;
  if (timeMs == 0) {
    stamp.second = lastEntryTime_;
    stamp.unitBytes = lineEncoding_ == kEncodingUtf8 ? 1 : 2;
  }
  // An entry that is due for the size check takes the mutex itself rather than handing its line
  // over: the check runs before its line is written, whoever keeps the mutex busy.
  const platform::MutexWait wait =
      SizeCheckDue(previousEntryTime)
          ? fileMutex_->Wait()
          : fileMutex_->WaitOrHandOver(file_, line_.data(), line_.size(), stamp);
  if (wait == platform::MutexWait::kFailed) {
    lastEntryTime_ = previousEntryTime;  // nothing was written
    return false;
  }
  // Handed over: stamped by the owner within the second it was built in (lastEntryTime_).
  if (wait == platform::MutexWait::kHandedOver) return true;
  OwnedMutex<NamedMutex> owned(fileMutex_.get());
  fileMutex_->RepairUnfinishedAppend(&file_);
  CheckSizeOnEntry(previousEntryTime);
  const std::uint64_t nowMs = platform::NowMs();
  FollowPath(nowMs);
  // The line was built for the file held before the mutex was had; the size check or following
  // the path may have given the target a file of the other encoding.
  if (line_.encoding() != lineEncoding_) line_.Reencode(lineEncoding_);
  if (timeMs != 0) return WriteLine(nullptr);
  // The owner's own line too is stamped with this reading: within the second it was built in,
  // only the milliseconds change.
  const std::int64_t builtSecond = lastEntryTime_;
  FormatTime(nowMs);
  const std::size_t from = lastEntryTime_ == builtSecond ? kSecondStampLength : 0;
  line_.OverwriteAscii(from, std::string_view(timeStamp_ + from, timeStampLength_ - from));
  const platform::OwnerStamp carried{lastEntryTime_, timeStamp_, kSecondStampLength,
                                     timeStampLength_};
  return WriteLine(&carried);
}

bool LogTargetDefault::WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                                  const char16_t* context3, const char16_t* sourceName,
                                  const char* tag1, const char* tag2, const char* format,
                                  std::va_list* args, std::uint64_t timeMs) {
  return WriteEntryAs(level, context1, context2, context3, sourceName, tag1, tag2, format, args,
                      timeMs);
}

bool LogTargetDefault::WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                                  const char16_t* context3, const char16_t* sourceName,
                                  const char16_t* tag1, const char16_t* tag2,
                                  const char16_t* format, std::va_list* args,
                                  std::uint64_t timeMs) {
  return WriteEntryAs(level, context1, context2, context3, sourceName, tag1, tag2, format, args,
                      timeMs);
}

}  // namespace ivra
