// ivra::LogTargetJournal: entries to the system's log (the journal, else syslog) with their fields.
#include "ivra/log_target_journal.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "ivra/line_format.h"
#include "ivra/log_target_default.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace ivra {

namespace {

constexpr std::size_t kMessageUnits = LogTargetDefault::kMessageBufferUnits;

// The message, the format applied to its arguments: into `small` when it fits there, else into
// `large`, grown until the whole message fits or is cut at kMessageLimitBytes units (the
// formatter cuts at a unit; the caller cuts again at a character). Without an argument list,
// the format itself. `cut` tells whether the formatter had to cut.
template <typename Char, typename Format>
std::basic_string_view<Char> FormatWhole(const Char* format, std::va_list* args, Char* small,
                                         std::basic_string<Char>& large, bool& cut,
                                         Format formatV) {
  cut = false;
  if (args == nullptr) return format;
  std::va_list copy;
  va_copy(copy, *args);
  int written = formatV(small, kMessageUnits, format, copy);
  va_end(copy);
  std::basic_string_view<Char> text(small);
  // A cut text fills the buffer; a shorter one is a format the formatter refused (kept as text).
  std::size_t units = kMessageUnits;
  while (written < 0 && text.size() == units - 1) {
    if (units > LogTargetJournal::kMessageLimitBytes) {
      cut = true;
      break;
    }
    units = units * 16 > LogTargetJournal::kMessageLimitBytes + 2
                ? LogTargetJournal::kMessageLimitBytes + 2
                : units * 16;
    try {
      large.assign(units, Char());
    } catch (...) {
      cut = true;  // no memory for more: the part formatted so far
      break;
    }
    va_copy(copy, *args);
    written = formatV(large.data(), units, format, copy);
    va_end(copy);
    text = std::basic_string_view<Char>(large.data());
  }
  return text;
}

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Narrow tags are UTF-8 already; null counts as empty.
std::string_view TagText(const char* tag, std::string&) {
  return tag != nullptr ? std::string_view(tag) : std::string_view();
}
std::string_view TagText(const char16_t* tag, std::string& utf8) {
  if (tag == nullptr) return {};
  utf8 = Utf8(tag);
  return utf8;
}

bool Empty(const char16_t* text) { return text == nullptr || text[0] == u'\0'; }

}  // namespace

LogTargetJournal::LogTargetJournal(const char* name, const char* identifier) {
  if (name != nullptr) name_ = platform::Utf8ToUtf16(name);
  if (identifier != nullptr && identifier[0] != '\0') {
    identifier_ = identifier;
  } else {
    identifier_ = platform::ProgramName();
    if (identifier_.empty()) identifier_ = name != nullptr ? name : "";
  }
  // One journal per process: every journal target of a name is one destination (no file
  // reports a device of all ones).
  FixIdentity(platform::FileIdentity{~std::uint64_t(0), 1, 1});
}

LogTargetJournal::~LogTargetJournal() { LeaveRegistry(); }

bool LogTargetJournal::OpenLogFile(platform::File&) { return false; }

bool LogTargetJournal::Open() {
  const platform::SystemLog found = platform::FindSystemLog();
  destination_.store(found, std::memory_order_release);
  isOpen_ = found != platform::SystemLog::kNone;
  return isOpen_;
}

bool LogTargetJournal::Close() {
  destination_.store(platform::SystemLog::kNone, std::memory_order_release);
  isOpen_ = false;
  return true;
}

std::size_t LogTargetJournal::CutLength(std::string_view utf8, std::size_t limit) noexcept {
  if (utf8.size() <= limit) return utf8.size();
  // Back over continuation bytes (10xxxxxx) to the first byte of the character cut through.
  // A character has at most three of them; more is not UTF-8, cut at the limit itself.
  for (std::size_t length = limit; length + 3 >= limit && length > 0; --length) {
    if ((static_cast<unsigned char>(utf8[length]) & 0xc0) != 0x80) return length;
  }
  return limit;
}

int LogTargetJournal::Priority(int level) noexcept {
  if (level < 30) return 7;  // trace, debug (and anything lower)
  if (level < 40) return 6;  // info
  if (level < 50) return 4;  // warn
  if (level < 60) return 3;  // error
  return 2;                  // fatal, none
}

bool LogTargetJournal::WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                                  const char16_t* context3, const char16_t* sourceName,
                                  const char* tag1, const char* tag2, const char* format,
                                  std::va_list* args, std::uint64_t timeMs) {
  return WriteEntryAs(level, context1, context2, context3, sourceName, tag1, tag2, format, args,
                      timeMs);
}

bool LogTargetJournal::WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                                  const char16_t* context3, const char16_t* sourceName,
                                  const char16_t* tag1, const char16_t* tag2,
                                  const char16_t* format, std::va_list* args,
                                  std::uint64_t timeMs) {
  return WriteEntryAs(level, context1, context2, context3, sourceName, tag1, tag2, format, args,
                      timeMs);
}

template <typename Char>
bool LogTargetJournal::WriteEntryAs(int level, const char16_t* context1,
                                    const char16_t* context2, const char16_t* context3,
                                    const char16_t* sourceName, const Char* tag1,
                                    const Char* tag2, const Char* format, std::va_list* args,
                                    std::uint64_t timeMs) {
  if (level < Threshold() || format == nullptr) return true;
  const platform::SystemLog destination = Destination();
  if (destination == platform::SystemLog::kNone) return true;

  // The message, in the entry's own kind of text, whole up to kMessageLimitBytes.
  std::basic_string_view<Char> message;
  std::basic_string<Char> large;
  std::string messageUtf8;
  bool cut = false;
  Char buffer[kMessageUnits];
  if constexpr (sizeof(Char) == 1) {
    message = FormatWhole<char>(format, args, buffer, large, cut, &platform::FormatNarrowV);
  } else {
    message = FormatWhole<char16_t>(format, args, buffer, large, cut, &platform::FormatWideV);
  }

  // The time stamp and thread id the file's line would carry.
  if (timeMs == 0) timeMs = platform::NowMs();
  platform::CivilTime local;
  if (!platform::ToLocalTime(static_cast<std::int64_t>(timeMs / 1000), local)) {
    local = platform::CivilTime();
  }
  char stamp[kTimeStampCapacity];
  const std::size_t stampLength =
      FormatTimeStamp(local, static_cast<std::uint32_t>(timeMs % 1000), stamp);
  char thread[16];
  const std::size_t threadLength = FormatThreadId(platform::CurrentThreadId(), thread);

  if (destination == platform::SystemLog::kSyslog) {
    // The file's line, redaction included, as one syslog line.
    LineFields fields;
    fields.timeStamp = std::string_view(stamp, stampLength);
    fields.level = level;
    fields.context1 = context1;
    fields.context2 = context2;
    fields.context3 = context3;
    fields.sourceName = sourceName;
    fields.threadId = std::string_view(thread, threadLength);
    // The file's cut, at a character: one datagram holds the line.
    if (message.size() > kMessageUnits - 2) {
      std::size_t length = kMessageUnits - 2;
      if constexpr (sizeof(Char) == 1) {
        length = CutLength(message, length);
      } else if ((message[length - 1] & 0xfc00) == 0xd800) {
        --length;  // not between the two halves of a surrogate pair
      }
      message = message.substr(0, length);
    }
    LineBuffer line(kEncodingUtf8);
    BuildLine(line, fields, tag1, tag2, message);
    const bool redacted = ContainsAccessToken(message);
    if (!platform::SendToSyslog(identifier_, Priority(redacted ? kRedactionLevel : level),
                                line.bytes())) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  }

  int shownLevel = level;
  std::string_view text;
  if (ContainsAccessToken(message)) {
    messageUtf8 = Utf8(kRedactionMessage);
    text = messageUtf8;
    shownLevel = kRedactionLevel;
    cut = false;
  } else {
    if constexpr (sizeof(Char) == 1) {
      text = message;
    } else {
      messageUtf8 = Utf8(message);
      text = messageUtf8;
    }
    if (text.size() > kMessageLimitBytes) cut = true;
    if (cut) {
      // Cut at a character, and marked: "…" ends the message, IVRA_CUT says so.
      if (messageUtf8.data() != text.data()) messageUtf8.assign(text);
      messageUtf8.resize(CutLength(messageUtf8, kMessageLimitBytes - 3));
      messageUtf8.append("\xe2\x80\xa6");
      text = messageUtf8;
    }
  }
  const char priority[2] = {static_cast<char>('0' + Priority(shownLevel)), '\0'};
  const std::string levelName = Utf8(LevelName(shownLevel));
  const std::string component = sourceName != nullptr ? Utf8(sourceName) : std::string();
  std::string tagText[2];
  std::string contextText[3];

  platform::SystemLogField fields[15];
  std::size_t count = 0;
  fields[count++] = {"MESSAGE", text};
  fields[count++] = {"PRIORITY", std::string_view(priority, 1)};
  fields[count++] = {"SYSLOG_IDENTIFIER", identifier_};
  fields[count++] = {"IVRA_LEVEL", levelName};
  fields[count++] = {"IVRA_COMPONENT", component};
  fields[count++] = {"IVRA_THREAD", std::string_view(thread, threadLength)};
  fields[count++] = {"IVRA_TIME", std::string_view(stamp, stampLength)};
  fields[count++] = {"TID", std::string_view(thread, threadLength)};
  if (cut) fields[count++] = {"IVRA_CUT", "1"};
  const std::string_view tag1Text = TagText(tag1, tagText[0]);
  if (!tag1Text.empty()) fields[count++] = {"IVRA_TAG1", tag1Text};
  const std::string_view tag2Text = TagText(tag2, tagText[1]);
  if (!tag2Text.empty()) fields[count++] = {"IVRA_TAG2", tag2Text};
  const char16_t* contexts[3] = {context1, context2, context3};
  static constexpr std::string_view kContextNames[3] = {"IVRA_CONTEXT1", "IVRA_CONTEXT2",
                                                         "IVRA_CONTEXT3"};
  for (int i = 0; i < 3; ++i) {
    if (Empty(contexts[i])) continue;
    contextText[i] = Utf8(contexts[i]);
    fields[count++] = {kContextNames[i], contextText[i]};
  }
  // Entries dropped since the last one delivered are counted on the next one that gets through.
  const std::uint64_t unreported = unreported_.exchange(0, std::memory_order_relaxed);
  char droppedText[24];
  if (unreported != 0) {
    const int length = std::snprintf(droppedText, sizeof droppedText, "%llu",
                                     static_cast<unsigned long long>(unreported));
    fields[count++] = {"IVRA_DROPPED", std::string_view(droppedText, length)};
  }
  if (!platform::SendToJournal(fields, count)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    unreported_.fetch_add(unreported + 1, std::memory_order_relaxed);
  }
  return true;
}

}  // namespace ivra
