/// @file
/// The log line as pure functions: level names, token redaction, the time stamp, the thread id
/// text, and the line builder writing UTF-8 or UTF-16LE bytes. The functions may be called from
/// any thread; a LineBuffer or a LineMiddleCache serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace ivra {

/// The text between two fields of a line.
constexpr std::u16string_view kFieldSeparator = u" | ";
/// What replaces a message that carries an access token (ContainsAccessToken()).
constexpr std::u16string_view kRedactionMessage = u"Found access/device token. Log skipped.";
/// The level a redacted line is shown with (WARN), whatever the entry's level.
constexpr int kRedactionLevel = 40;

/// A target's `encoding` for UTF-8 files.
constexpr int kEncodingUtf8 = 0;
/// A target's `encoding` for UTF-16 little-endian files (the default).
constexpr int kEncodingUtf16 = 1;

/// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "NONE" for 10..70; "ALL" for anything else.
std::u16string_view LevelName(int level) noexcept;

/// True when "eyJ" occurs and ".eyJ" occurs in the rest of the message from that first "eyJ" on
/// (exact, case-sensitive).
bool ContainsAccessToken(std::u16string_view message) noexcept;
/// @overload
bool ContainsAccessToken(std::string_view message) noexcept;

/// Length of "MM/dd/yy HH:mm:ss", the "%x %X" form of the C locale.
constexpr std::size_t kSecondStampLength = 17;
/// Room for the whole stamp "MM/dd/yy HH:mm:ss:mmm" with any millisecond value and a terminator.
constexpr std::size_t kTimeStampCapacity = 32;

/// Writes the 17 characters "MM/dd/yy HH:mm:ss" of a calendar time (no terminator). Fields out of
/// their two-digit range are written modulo 100.
void FormatSecondStamp(const platform::CivilTime& time, char* out) noexcept;
/// Writes "<second stamp>:<milliseconds, at least three digits>" and a terminator into a buffer of
/// kTimeStampCapacity; returns its length (21 for milliseconds below 1000).
std::size_t FormatTimeStamp(const platform::CivilTime& time, std::uint32_t milliseconds,
                            char* out) noexcept;
/// Writes the decimal digits of a thread id (no leading zeros, no terminator) into a buffer of at
/// least 10 characters; returns their number.
std::size_t FormatThreadId(std::uint32_t id, char* out) noexcept;

/// The bytes of one line in a file's encoding: UTF-8 (0) or UTF-16 little-endian (1). Text is
/// converted as it is appended; malformed UTF-8 becomes U+FFFD, and so does an unpaired surrogate
/// written as UTF-8, exactly as the platform's conversions give. UTF-16 text written as UTF-16
/// keeps its units as they are, unpaired surrogates included. Reused from line to line: clearing
/// keeps the memory.
///
/// Threads: one buffer serves one thread at a time.
class LineBuffer {
 public:
  /// An empty buffer for lines of `encoding` (kEncodingUtf8; any other value writes UTF-16).
  explicit LineBuffer(int encoding = kEncodingUtf16);

  /// Empties the buffer and sets the encoding of what is appended next.
  void Reset(int encoding) noexcept {
    size_ = 0;
    encoding_ = encoding;
  }
  /// The encoding of what is appended.
  int encoding() const noexcept { return encoding_; }

  /// Appends UTF-16 text in the buffer's encoding.
  void AppendWide(std::u16string_view text);
  /// Appends UTF-8 text in the buffer's encoding.
  void AppendUtf8(std::string_view text);
  /// Text known to be ASCII (time stamp, thread id).
  void AppendAscii(std::string_view text);
  /// Carriage return and line feed in the encoding.
  void AppendLineEnd() {
    unsigned char* p = Reserve(4);
    if (encoding_ == kEncodingUtf8) {
      p[0] = 0x0D;
      p[1] = 0x0A;
      size_ += 2;
    } else {
      p[0] = 0x0D;
      p[1] = 0;
      p[2] = 0x0A;
      p[3] = 0;
      size_ += 4;
    }
  }

  /// Writes ASCII text over the line's characters from `at` on (part of its time stamp), in its
  /// encoding.
  void OverwriteAscii(std::size_t at, std::string_view text) noexcept {
    // A few characters at most (the milliseconds, or the stamp once a second): a plain loop.
    const std::size_t unit = encoding_ == kEncodingUtf8 ? 1 : 2;
    if (unit * (at + text.size()) > size_) return;
    unsigned char* p = data_.get() + unit * at;
    for (char c : text) {
      *p = static_cast<unsigned char>(c);
      p += unit;
    }
  }

  /// Turns what the buffer holds into `encoding` (a line built for a file that has since been
  /// replaced by one of the other encoding). Allocates: for that rare case only.
  void Reencode(int encoding);

  /// The line's bytes (null before the first append).
  const unsigned char* data() const noexcept { return data_.get(); }
  /// How many bytes the line has.
  std::size_t size() const noexcept { return size_; }
  /// The line's bytes as a view.
  std::string_view bytes() const noexcept {
    return std::string_view(reinterpret_cast<const char*>(data_.get()), size_);
  }

  /// Room for at least `more` bytes after the current end, written directly and then committed.
  unsigned char* Reserve(std::size_t more) {
    if (capacity_ - size_ < more) GrowTo(size_ + more);
    return data_.get() + size_;
  }
  /// Takes the bytes written after Reserve() up to `end` into the line.
  void Commit(const unsigned char* end) noexcept {
    size_ = static_cast<std::size_t>(end - data_.get());
  }

 private:
  void GrowTo(std::size_t wanted);

  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  int encoding_;
};

/// Everything of a line but the tags and the message. Null context strings count as empty.
struct LineFields {
  std::string_view timeStamp;                       ///< "MM/dd/yy HH:mm:ss:mmm"
  int level = 0;                                    ///< The entry's level (LevelName()).
  const char16_t* context1 = nullptr;               ///< The first context column.
  const char16_t* context2 = nullptr;               ///< The second context column.
  const char16_t* context3 = nullptr;               ///< The third context column.
  const char16_t* sourceName = nullptr;             ///< The source (component) name.
  std::string_view threadId;                        ///< Decimal digits.
  std::u16string_view separator = kFieldSeparator;  ///< The text between two fields.
};

/// The encoded middle of a line (from the separator after the time stamp to the one before the
/// message: level, contexts, source name, tags, thread id), kept while its inputs stay the same, so
/// that consecutive lines of one component and thread copy it instead of composing it again. The
/// inputs are compared by content, never by address: a caller may write new text where the last
/// one stood (a logger's source name does).
///
/// Threads: one cache serves one thread at a time.
class LineMiddleCache {
 public:
  /// The middle for these inputs (`level` as shown, after redaction), composed afresh only when
  /// one of them differs from the last call's.
  std::string_view Get(int encoding, int level, const LineFields& fields, const char* tag1,
                       const char* tag2);
  /// @overload
  std::string_view Get(int encoding, int level, const LineFields& fields, const char16_t* tag1,
                       const char16_t* tag2);

 private:
  template <typename Char>
  std::string_view GetImpl(int encoding, int level, const LineFields& fields, const Char* tag1,
                           const Char* tag2);
  // The miss: keeps the new inputs and composes their middle.
  template <typename Char>
  std::string_view Refill(int encoding, int level, const LineFields& fields, const Char* tag1,
                          const Char* tag2);
  // Level, encoding (UTF-8 or not: every other value writes UTF-16) and the kind of tags in one
  // word, never kNoKey (its upper bits stay 0).
  template <typename Char>
  static std::uint64_t Key(int encoding, int level, const Char*) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(level)) << 2 |
           (encoding == kEncodingUtf8 ? 2u : 0u) | (sizeof(Char) == 2 ? 1u : 0u);
  }
  std::string* Tags(const char*) noexcept { return narrowTags_; }
  std::u16string* Tags(const char16_t*) noexcept { return wideTags16_; }

  // Key of the kept middle; kNoKey matches no inputs.
  static constexpr std::uint64_t kNoKey = ~std::uint64_t(0);
  std::uint64_t key_ = kNoKey;
  std::string threadId_;
  std::u16string separator_;
  std::u16string contexts_[4];
  std::string narrowTags_[2];
  std::u16string wideTags16_[2];
  std::string bytes_;
};

/// Appends one line, without its line end: time stamp, "[LEVEL]", the three contexts, the source
/// name, the two tags, the thread id and the message, joined by the separator. A message carrying
/// an access token is replaced by kRedactionMessage and shown at kRedactionLevel. Narrow tags and
/// message are UTF-8; null tags count as empty.
void BuildLine(LineBuffer& line, const LineFields& fields, const char* tag1, const char* tag2,
               std::string_view message);
/// @overload
void BuildLine(LineBuffer& line, const LineFields& fields, const char16_t* tag1,
               const char16_t* tag2, std::u16string_view message);
/// The same, with the middle of the line taken from `cache` (same bytes).
void BuildLine(LineBuffer& line, LineMiddleCache& cache, const LineFields& fields,
               const char* tag1, const char* tag2, std::string_view message);
/// @overload
void BuildLine(LineBuffer& line, LineMiddleCache& cache, const LineFields& fields,
               const char16_t* tag1, const char16_t* tag2, std::u16string_view message);

}  // namespace ivra
