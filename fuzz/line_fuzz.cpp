// Fuzzes the line builder with its token redaction against a reference written apart from it:
// every field in order, joined by the separator, each text converted on its own (malformed UTF-8
// becomes U+FFFD, and so do unpaired surrogates in a UTF-8 line; a UTF-16 line keeps them), and a
// message of the shape "eyJ… .eyJ…" never written.
// Also the time stamp and thread id texts the line begins with.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "ivra/line_format.h"
#include "platform/text.h"

namespace {

// The rule, as a reader of the log format would state it: "eyJ" occurs, and ".eyJ" occurs at or
// after the first "eyJ".
template <typename S>
bool LooksLikeToken(const S& message) {
  using Char = typename S::value_type;
  const Char probe[] = {Char('e'), Char('y'), Char('J'), Char(0)};
  const Char mark[] = {Char('.'), Char('e'), Char('y'), Char('J'), Char(0)};
  const std::size_t first = message.find(probe);
  return first != S::npos && message.find(mark, first) != S::npos;
}

// A UTF-16 text as a line of `encoding` shows it: a UTF-8 line replaces unpaired surrogates, a
// UTF-16 line keeps every unit.
std::u16string Shown(const std::u16string& s, int encoding) {
  if (encoding != ivra::kEncodingUtf8) return s;
  return platform::Utf8ToUtf16(platform::Utf16ToUtf8(s));
}

// Texts from the input; some are made of token pieces so that the redaction is reached often.
std::string NarrowText(fuzz::Input& in) {
  std::string s;
  std::size_t pieces = in.Byte() % 6;
  for (std::size_t i = 0; i < pieces; ++i) {
    switch (in.Byte() % 5) {
      case 0: s += "eyJ"; break;
      case 1: s += ".eyJ"; break;
      case 2: s += "."; break;
      default: s += in.Bytes(); break;
    }
  }
  return s;
}

std::u16string WideText(fuzz::Input& in) {
  std::u16string s;
  std::size_t pieces = in.Byte() % 6;
  for (std::size_t i = 0; i < pieces; ++i) {
    switch (in.Byte() % 5) {
      case 0: s += u"eyJ"; break;
      case 1: s += u".eyJ"; break;
      case 2: s += u"."; break;
      default: s += in.Units(); break;
    }
  }
  return s;
}

void CheckStampAndThreadId(fuzz::Input& in, std::string& stamp, std::string& threadId) {
  platform::CivilTime t;
  t.year = static_cast<int>(in.U32());
  t.month = static_cast<int>(in.U32());
  t.day = in.Byte() % 40;
  t.hour = in.Byte() % 30;
  t.minute = in.Byte() % 70;
  t.second = in.Byte() % 70;
  const std::uint32_t ms = (in.Byte() & 1) ? in.U32() : in.U16() % 1000;
  char out[ivra::kTimeStampCapacity];
  const std::size_t n = ivra::FormatTimeStamp(t, ms, out);
  FUZZ_CHECK(n < ivra::kTimeStampCapacity && out[n] == '\0');
  // "MM/dd/yy HH:mm:ss:mmm": two digits per field whatever the values, at least three for ms.
  const char* shape = "00/00/00 00:00:00:";
  for (std::size_t i = 0; i < ivra::kSecondStampLength + 1; ++i) {
    if (shape[i] == '0') {
      FUZZ_CHECK(out[i] >= '0' && out[i] <= '9');
    } else {
      FUZZ_CHECK(out[i] == shape[i]);
    }
  }
  std::string digits = std::to_string(ms);
  while (digits.size() < 3) digits.insert(0, "0");
  FUZZ_CHECK(std::string(out + ivra::kSecondStampLength + 1) == digits);
  if (t.month >= 1 && t.month <= 12) {
    FUZZ_CHECK((out[0] - '0') * 10 + (out[1] - '0') == t.month);
  }
  stamp.assign(out, n);

  const std::uint32_t id = in.U32();
  char idText[10];
  const std::size_t idLength = ivra::FormatThreadId(id, idText);
  threadId.assign(idText, idLength);
  FUZZ_CHECK(threadId == std::to_string(id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const int encoding = (mode & 1) ? ivra::kEncodingUtf16 : ivra::kEncodingUtf8;
  const bool narrow = mode & 2;
  static const int kLevels[] = {10, 20, 30, 40, 50, 60, 70, 0, -1, 35};
  const int level = (mode & 4) ? static_cast<int>(in.U32()) : kLevels[in.Byte() % 10];

  std::string stamp, threadId;
  CheckStampAndThreadId(in, stamp, threadId);

  // Contexts may be null (empty in the line); the separator is " | " unless the input says.
  std::u16string contexts[4];
  bool present[4];
  for (int i = 0; i < 4; ++i) {
    present[i] = in.Byte() & 1;
    if (present[i]) contexts[i] = WideText(in);
  }
  std::u16string separator(ivra::kFieldSeparator);
  if (mode & 8) separator = WideText(in);

  ivra::LineFields fields;
  fields.timeStamp = stamp;
  fields.level = level;
  fields.context1 = present[0] ? contexts[0].c_str() : nullptr;
  fields.context2 = present[1] ? contexts[1].c_str() : nullptr;
  fields.context3 = present[2] ? contexts[2].c_str() : nullptr;
  fields.sourceName = present[3] ? contexts[3].c_str() : nullptr;
  fields.threadId = threadId;
  fields.separator = separator;

  // The reference line, piece by piece (each converted on its own, as the builder does).
  std::u16string tagText[2], messageText;
  bool redact;
  ivra::LineBuffer line(encoding);
  // The same line with a kept middle, the cache living from input to input: whatever it kept
  // before, it must give this input's bytes.
  static ivra::LineMiddleCache cache;
  static ivra::LineBuffer kept;
  line.AppendAscii("stale");  // Reset must forget what came before
  line.Reset(encoding);
  if (narrow) {
    std::string tags[2];
    bool tagPresent[2];
    for (int i = 0; i < 2; ++i) {
      tagPresent[i] = in.Byte() & 1;
      if (tagPresent[i]) tags[i] = NarrowText(in);
      // A narrow tag is zero-terminated text.
      tagText[i] = platform::Utf8ToUtf16(std::string(tags[i].c_str()));
    }
    const std::string message = NarrowText(in);
    redact = LooksLikeToken(message);
    messageText = platform::Utf8ToUtf16(message);
    ivra::BuildLine(line, fields, tagPresent[0] ? tags[0].c_str() : nullptr,
                    tagPresent[1] ? tags[1].c_str() : nullptr, message);
    kept.Reset(encoding);
    ivra::BuildLine(kept, cache, fields, tagPresent[0] ? tags[0].c_str() : nullptr,
                    tagPresent[1] ? tags[1].c_str() : nullptr, message);
  } else {
    std::u16string tags[2];
    bool tagPresent[2];
    for (int i = 0; i < 2; ++i) {
      tagPresent[i] = in.Byte() & 1;
      if (tagPresent[i]) tags[i] = WideText(in);
      tagText[i] = Shown(std::u16string(tags[i].c_str()), encoding);
    }
    const std::u16string message = WideText(in);
    redact = LooksLikeToken(message);
    messageText = Shown(message, encoding);
    ivra::BuildLine(line, fields, tagPresent[0] ? tags[0].c_str() : nullptr,
                    tagPresent[1] ? tags[1].c_str() : nullptr, message);
    kept.Reset(encoding);
    ivra::BuildLine(kept, cache, fields, tagPresent[0] ? tags[0].c_str() : nullptr,
                    tagPresent[1] ? tags[1].c_str() : nullptr, message);
  }

  const std::u16string sep = Shown(separator, encoding);
  const std::u16string levelName(ivra::LevelName(redact ? ivra::kRedactionLevel : level));
  std::u16string want = platform::Utf8ToUtf16(stamp) + sep + u"[" + levelName + u"]" + sep;
  for (int i = 0; i < 4; ++i) want += Shown(std::u16string(contexts[i].c_str()), encoding) + sep;
  want += tagText[0] + sep + tagText[1] + sep + platform::Utf8ToUtf16(threadId) + sep;
  const std::u16string shownMessage = redact ? std::u16string(ivra::kRedactionMessage) : messageText;
  want += shownMessage;

  const std::string wantBytes =
      encoding == ivra::kEncodingUtf8 ? platform::Utf16ToUtf8(want) : fuzz::Utf16LeBytes(want);
  FUZZ_CHECK(line.bytes() == wantBytes);
  FUZZ_CHECK(kept.bytes() == wantBytes);

  // The headline rule, checked on the bytes as written: the message part of the line never has
  // the shape of a token.
  const std::u16string written = encoding == ivra::kEncodingUtf8
                                     ? platform::Utf8ToUtf16(line.bytes())
                                     : want;  // equal to the bytes, checked above
  FUZZ_CHECK(written.size() >= shownMessage.size());
  const std::u16string writtenMessage = written.substr(written.size() - shownMessage.size());
  FUZZ_CHECK(!LooksLikeToken(writtenMessage));
  if (redact) {
    FUZZ_CHECK(writtenMessage == ivra::kRedactionMessage);
    FUZZ_CHECK(written.find(u"[WARN]") != std::u16string::npos);
  }

  // The line end follows the encoding.
  line.AppendLineEnd();
  const std::string end = line.bytes().size() >= 4 ? std::string(line.bytes().substr(
                                                         line.bytes().size() - 4))
                                                   : std::string();
  if (encoding == ivra::kEncodingUtf8) {
    FUZZ_CHECK(end.substr(2) == "\r\n");
  } else {
    FUZZ_CHECK(end == std::string("\r\0\n\0", 4));
  }
  return 0;
}
