// The log line as pure functions: level names, redaction, time stamp, thread id, line bytes.
#include "ivra/line_format.h"

#include <atomic>
#include <cstring>
#include <string>

namespace ivra {

std::u16string_view LevelName(int level) noexcept {
  switch (level) {
    case 10: return u"TRACE";
    case 20: return u"DEBUG";
    case 30: return u"INFO";
    case 40: return u"WARN";
    case 50: return u"ERROR";
    case 60: return u"FATAL";
    case 70: return u"NONE";
    default: return u"ALL";
  }
}

namespace {

// Finds "eyJ" at or after `from`: the rare capital 'J' is looked for first.
std::size_t FindProbe(std::string_view text, std::size_t from) noexcept {
  for (std::size_t at = from + 2; at < text.size();) {
    const void* j = std::memchr(text.data() + at, 'J', text.size() - at);
    if (j == nullptr) return std::string_view::npos;
    at = static_cast<std::size_t>(static_cast<const char*>(j) - text.data());
    if (text[at - 1] == 'y' && text[at - 2] == 'e') return at - 2;
    ++at;
  }
  return std::string_view::npos;
}

std::size_t FindProbe(std::u16string_view text, std::size_t from) noexcept {
  for (std::size_t at = from + 2; at < text.size(); ++at) {
    if (text[at] == u'J' && text[at - 1] == u'y' && text[at - 2] == u'e') return at - 2;
  }
  return std::u16string_view::npos;
}

template <typename View>
bool ContainsTokenImpl(View message) noexcept {
  const std::size_t first = FindProbe(message, 0);
  if (first == View::npos) return false;
  // A ".eyJ" from the first "eyJ" on: an "eyJ" after it with a dot just before.
  for (std::size_t at = FindProbe(message, first + 1); at != View::npos;
       at = FindProbe(message, at + 1)) {
    if (message[at - 1] == '.') return true;
  }
  return false;
}

void TwoDigits(int value, char* out) noexcept {
  // Negated as unsigned: -INT_MIN does not fit an int.
  const unsigned magnitude =
      value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  unsigned v = magnitude % 100u;
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

bool ContainsAccessToken(std::u16string_view message) noexcept {
  return ContainsTokenImpl(message);
}

bool ContainsAccessToken(std::string_view message) noexcept { return ContainsTokenImpl(message); }

void FormatSecondStamp(const platform::CivilTime& time, char* out) noexcept {
  // "%x %X" in the C locale: MM/dd/yy HH:mm:ss.
  TwoDigits(time.month, out);
  out[2] = '/';
  TwoDigits(time.day, out + 3);
  out[5] = '/';
  TwoDigits(time.year, out + 6);
  out[8] = ' ';
  TwoDigits(time.hour, out + 9);
  out[11] = ':';
  TwoDigits(time.minute, out + 12);
  out[14] = ':';
  TwoDigits(time.second, out + 15);
}

std::size_t FormatTimeStamp(const platform::CivilTime& time, std::uint32_t milliseconds,
                            char* out) noexcept {
  FormatSecondStamp(time, out);
  out[kSecondStampLength] = ':';
  // "%.3d": at least three digits.
  char digits[10];
  std::size_t n = FormatThreadId(milliseconds, digits);
  std::size_t pos = kSecondStampLength + 1;
  for (std::size_t i = n; i < 3; ++i) out[pos++] = '0';
  std::memcpy(out + pos, digits, n);
  pos += n;
  out[pos] = '\0';
  return pos;
}

std::size_t FormatThreadId(std::uint32_t id, char* out) noexcept {
  char reversed[10];
  std::size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

namespace {

// Encoders writing to memory reserved beforehand. Worst cases per input unit: 3 bytes (UTF-16 to
// UTF-8, or a malformed UTF-8 byte becoming U+FFFD), 2 bytes otherwise.
constexpr std::size_t kMaxBytesPerUnit = 3;

unsigned char* PutUnit16(unsigned char* p, char32_t u) noexcept {
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
  return p + 2;
}

unsigned char* PutCodePoint(unsigned char* p, char32_t c, int encoding) noexcept {
  if (encoding == kEncodingUtf8) {
    if (c < 0x80) {
      *p++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    return p;
  }
  if (c < 0x10000) return PutUnit16(p, c);
  const char32_t v = c - 0x10000;
  p = PutUnit16(p, 0xD800 + (v >> 10));
  return PutUnit16(p, 0xDC00 + (v & 0x3FF));
}

inline unsigned char* PutAscii(unsigned char* p, std::string_view text, int encoding) noexcept {
  if (encoding == kEncodingUtf8) {
    // A time stamp (17 to 32 bytes) in two blocks of fixed size that overlap, copied inline.
    if (text.size() - 16 <= 16) {
      std::memcpy(p, text.data(), 16);
      std::memcpy(p + text.size() - 16, text.data() + text.size() - 16, 16);
      return p + text.size();
    }
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  for (char c : text) p = PutUnit16(p, static_cast<unsigned char>(c));
  return p;
}

// UTF-16 in. A UTF-16 line takes the units as they are, an unpaired surrogate included; only the
// conversion to UTF-8 replaces one with U+FFFD.
unsigned char* PutWide(unsigned char* p, std::u16string_view text, int encoding) noexcept {
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  if (encoding != kEncodingUtf8) {
    for (std::size_t i = 0; i < n; ++i) p = PutUnit16(p, s[i]);
    return p;
  }
  std::size_t i = 0;
  while (i < n) {
    // ASCII four units at a time.
    while (n - i >= 4) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0xFF80FF80FF80FF80ull) != 0) break;
      p[0] = static_cast<unsigned char>(s[i]);
      p[1] = static_cast<unsigned char>(s[i + 1]);
      p[2] = static_cast<unsigned char>(s[i + 2]);
      p[3] = static_cast<unsigned char>(s[i + 3]);
      p += 4;
      i += 4;
    }
    while (i < n && s[i] < 0x80) *p++ = static_cast<unsigned char>(s[i++]);
    if (i == n) break;
    char32_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00u);
      } else {
        c = 0xFFFD;
      }
    }
    p = PutCodePoint(p, c, encoding);
  }
  return p;
}

// UTF-8 in; each maximal ill-formed part becomes one U+FFFD (the rules of Unicode's table of
// well-formed byte sequences), as the platform's conversion does.
unsigned char* PutUtf8(unsigned char* p, std::string_view text, int encoding) noexcept {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = s + text.size();
  while (s < end) {
    if (encoding == kEncodingUtf8) {
      // ASCII sixteen, then eight bytes at a time; a rest of the run shorter than that in one
      // last word that ends with the text and overlaps bytes already copied (same bytes again).
      const unsigned char* const run = s;
      while (end - s >= 16) {
        std::uint64_t word[2];
        std::memcpy(word, s, 16);
        if (((word[0] | word[1]) & 0x8080808080808080ull) != 0) break;
        std::memcpy(p, s, 16);
        p += 16;
        s += 16;
      }
      while (end - s >= 8) {
        std::uint64_t word;
        std::memcpy(&word, s, 8);
        if ((word & 0x8080808080808080ull) != 0) break;
        std::memcpy(p, s, 8);
        p += 8;
        s += 8;
      }
      if (s < end && end - s < 8 && end - run >= 8) {
        std::uint64_t word;
        std::memcpy(&word, end - 8, 8);
        if ((word & 0x8080808080808080ull) == 0) {
          p += end - s;
          std::memcpy(p - 8, end - 8, 8);
          s = end;
        }
      }
      while (s < end && *s < 0x80) *p++ = *s++;
    } else {
      while (s < end && *s < 0x80) p = PutUnit16(p, *s++);
    }
    if (s == end) break;
    const unsigned char lead = *s++;
    char32_t c = 0xFFFD;
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool ok = more != 0;
    for (int k = 0; k < more; ++k) {
      if (s == end || *s < low || *s > high) {
        ok = false;
        break;
      }
      c = (c << 6) | (*s++ & 0x3Fu);
      low = 0x80;
      high = 0xBF;
    }
    p = PutCodePoint(p, ok ? c : 0xFFFD, encoding);
  }
  return p;
}

unsigned char* PutText(unsigned char* p, std::u16string_view text, int encoding) noexcept {
  return PutWide(p, text, encoding);
}
unsigned char* PutText(unsigned char* p, std::string_view text, int encoding) noexcept {
  return PutUtf8(p, text, encoding);
}

}  // namespace

LineBuffer::LineBuffer(int encoding) : encoding_(encoding) {}

void LineBuffer::GrowTo(std::size_t wanted) {
  std::size_t capacity = capacity_ < 1024 ? 1024 : capacity_;
  while (capacity < wanted) capacity *= 2;
  std::unique_ptr<unsigned char[]> data(new unsigned char[capacity]);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void LineBuffer::AppendWide(std::u16string_view text) {
  Commit(PutWide(Reserve(kMaxBytesPerUnit * text.size()), text, encoding_));
}

void LineBuffer::AppendUtf8(std::string_view text) {
  Commit(PutUtf8(Reserve(kMaxBytesPerUnit * text.size()), text, encoding_));
}

void LineBuffer::AppendAscii(std::string_view text) {
  Commit(PutAscii(Reserve(2 * text.size()), text, encoding_));
}

void LineBuffer::Reencode(int encoding) {
  const bool toUtf8 = encoding == kEncodingUtf8;
  if (toUtf8 == (encoding_ == kEncodingUtf8)) {
    encoding_ = encoding;
    return;
  }
  if (toUtf8) {
    std::u16string wide(size_ / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<char16_t>(data_[2 * i] | (data_[2 * i + 1] << 8));
    }
    Reset(encoding);
    AppendWide(wide);
  } else {
    const std::string narrow(reinterpret_cast<const char*>(data_.get()), size_);
    Reset(encoding);
    AppendUtf8(narrow);
  }
}

namespace {

// The level field with its brackets, as ASCII.
std::string_view LevelTag(int level) noexcept {
  switch (level) {
    case 10: return "[TRACE]";
    case 20: return "[DEBUG]";
    case 30: return "[INFO]";
    case 40: return "[WARN]";
    case 50: return "[ERROR]";
    case 60: return "[FATAL]";
    case 70: return "[NONE]";
    default: return "[ALL]";
  }
}

std::u16string_view View(const char16_t* text) {
  return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}
std::string_view View(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// The texts of a line's middle: from the separator after the time stamp to the separator before
// the message.
template <typename Char>
struct Middle {
  std::string_view level;
  std::u16string_view contexts[4];
  std::basic_string_view<Char> tags[2];
  std::string_view threadId;
  std::u16string_view separator;

  Middle(const LineFields& f, int effectiveLevel, const Char* tag1, const Char* tag2)
      : level(LevelTag(effectiveLevel)),
        contexts{View(f.context1), View(f.context2), View(f.context3), View(f.sourceName)},
        tags{View(tag1), View(tag2)},
        threadId(f.threadId),
        separator(f.separator) {}

  std::size_t Units() const {
    return 9 * separator.size() + level.size() + contexts[0].size() + contexts[1].size() +
           contexts[2].size() + contexts[3].size() + tags[0].size() + tags[1].size() +
           threadId.size();
  }
  // Bytes that Put may write beyond what it keeps (the separator block).
  static constexpr std::size_t kSlack = 16;

  unsigned char* Put(unsigned char* p, int encoding) const {
    // The separator is encoded once and copied nine times, as a block of fixed size (which the
    // compiler copies without a call); the bytes past its end are overwritten by what follows,
    // and the reserve leaves room for them after the last one.
    unsigned char block[kSlack] = {};
    std::size_t blockSize = 0;
    const bool shortSeparator = separator.size() <= 5;
    if (shortSeparator) {
      blockSize = static_cast<std::size_t>(PutWide(block, separator, encoding) - block);
    }
    auto putSeparator = [&](unsigned char* at) {
      if (!shortSeparator) return PutWide(at, separator, encoding);
      std::memcpy(at, block, sizeof block);
      return at + blockSize;
    };
    p = putSeparator(p);
    p = PutAscii(p, level, encoding);
    p = putSeparator(p);
    for (std::u16string_view context : contexts) {
      p = PutWide(p, context, encoding);
      p = putSeparator(p);
    }
    for (std::basic_string_view<Char> tag : tags) {
      p = PutText(p, tag, encoding);
      p = putSeparator(p);
    }
    p = PutAscii(p, threadId, encoding);
    return putSeparator(p);
  }
};

// True when the zero-terminated text (null: empty) is the `n` units at `k`, none of which is a
// terminator.
template <typename Char>
bool SameTextSlow(const Char* k, std::size_t n, const Char* text) {
  // Unit by unit, and a unit of `text` is read only once the one before it matched a unit of `k`,
  // which holds no terminator: nothing past the end of `text` is read. (Reading `text` a word at
  // a time would be cheaper, but could read past the end of its array.) The odd units first, in
  // blocks of 1, 2 and 4, then eight a round.
  std::size_t i = 0;
  if ((n & 1) != 0) {
    if (text[0] != k[0]) return false;
    i = 1;
  }
  if ((n & 2) != 0) {
    if (text[i] != k[i] || text[i + 1] != k[i + 1]) return false;
    i += 2;
  }
  if ((n & 4) != 0) {
    if (text[i] != k[i] || text[i + 1] != k[i + 1] || text[i + 2] != k[i + 2] ||
        text[i + 3] != k[i + 3]) {
      return false;
    }
    i += 4;
  }
  for (; i != n; i += 8) {
    if (text[i] != k[i] || text[i + 1] != k[i + 1] || text[i + 2] != k[i + 2] ||
        text[i + 3] != k[i + 3] || text[i + 4] != k[i + 4] || text[i + 5] != k[i + 5] ||
        text[i + 6] != k[i + 6] || text[i + 7] != k[i + 7]) {
      return false;
    }
  }
  return text[n] == Char(0);
}

// True when the zero-terminated text (null: empty) equals the kept one. Most kept texts are empty
// (contexts and tags seldom set): that test stays inline.
template <typename Char>
inline bool SameText(const std::basic_string<Char>& kept, const Char* text) {
  if (kept.empty()) return text == nullptr || text[0] == Char(0);
  return text != nullptr && SameTextSlow(kept.data(), kept.size(), text);
}

std::uint64_t Load8(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
std::uint32_t Load4(const unsigned char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

// Short texts of known length (thread id, separator), compared as bytes without a call: 4 to 16
// bytes as two words that overlap in the middle, each read within the texts.
template <typename Char>
inline bool SameUnits(const std::basic_string<Char>& kept, std::basic_string_view<Char> text) {
  if (kept.size() != text.size()) return false;
  const std::size_t n = text.size() * sizeof(Char);
  const auto* a = reinterpret_cast<const unsigned char*>(kept.data());
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (n - 4 <= 4) {  // 4 to 8 bytes (a smaller n wraps around to a large difference)
    return ((Load4(a) ^ Load4(b)) | (Load4(a + n - 4) ^ Load4(b + n - 4))) == 0;
  }
  if (n - 8 <= 8) {
    return ((Load8(a) ^ Load8(b)) | (Load8(a + n - 8) ^ Load8(b + n - 8))) == 0;
  }
  return n == 0 || std::memcmp(a, b, n) == 0;
}

template <typename Char>
void Keep(std::basic_string<Char>& kept, const Char* text) {
  if (text == nullptr) {
    kept.clear();
  } else {
    kept.assign(text);
  }
}

// True when the UTF-8 text is ASCII and holds no 'J'. Such a text carries no token (a token's
// "eyJ" needs the 'J'), and in a UTF-8 line its bytes are the line's bytes.
bool IsAsciiWithoutJ(std::string_view text) noexcept {
  if (text.empty()) return true;
  if (std::memchr(text.data(), 'J', text.size()) != nullptr) return false;
  // The high bits, sixteen bytes a round; a rest of eight bytes or more in two words that overlap,
  // a shorter one byte by byte.
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = s + text.size();
  for (; end - s >= 16; s += 16) {
    if (((Load8(s) | Load8(s + 8)) & kHighs) != 0) return false;
  }
  if (end - s >= 8) return ((Load8(s) | Load8(end - 8)) & kHighs) == 0;
  std::uint64_t high = 0;
  for (; s != end; ++s) high |= *s;
  return (high & 0x80) == 0;
}

// Whether the message goes into the line unchanged, without the token search: a narrow message
// into a UTF-8 line, ASCII without a 'J'.
bool IsCopiedAsIs(std::string_view message, int encoding) noexcept {
  return encoding == kEncodingUtf8 && IsAsciiWithoutJ(message);
}
bool IsCopiedAsIs(std::u16string_view, int) noexcept { return false; }

template <typename Char>
void BuildLineImpl(LineBuffer& line, LineMiddleCache* cache, const LineFields& f,
                   const Char* tag1, const Char* tag2, std::basic_string_view<Char> message) {
  const int encoding = line.encoding();
  const bool asIs = IsCopiedAsIs(message, encoding);
  const bool redacted = !asIs && ContainsAccessToken(message);
  const int level = redacted ? kRedactionLevel : f.level;
  const std::size_t messageUnits = redacted ? kRedactionMessage.size() : message.size();
  unsigned char* p;
  if (cache == nullptr) {
    const Middle<Char> middle(f, level, tag1, tag2);
    p = line.Reserve(kMaxBytesPerUnit * (f.timeStamp.size() + middle.Units() + messageUnits) +
                     Middle<Char>::kSlack);
    p = PutAscii(p, f.timeStamp, encoding);
    p = middle.Put(p, encoding);
  } else {
    const std::string_view middle = cache->Get(encoding, level, f, tag1, tag2);
    p = line.Reserve(kMaxBytesPerUnit * (f.timeStamp.size() + messageUnits) + middle.size());
    p = PutAscii(p, f.timeStamp, encoding);
    std::memcpy(p, middle.data(), middle.size());
    p += middle.size();
  }
  if (asIs) {
    if (!message.empty()) std::memcpy(p, message.data(), message.size());
    p += message.size();
  } else {
    p = redacted ? PutWide(p, kRedactionMessage, encoding) : PutText(p, message, encoding);
  }
  line.Commit(p);
}

}  // namespace

void BuildLine(LineBuffer& line, const LineFields& fields, const char* tag1, const char* tag2,
               std::string_view message) {
  BuildLineImpl(line, nullptr, fields, tag1, tag2, message);
}

void BuildLine(LineBuffer& line, const LineFields& fields, const char16_t* tag1,
               const char16_t* tag2, std::u16string_view message) {
  BuildLineImpl(line, nullptr, fields, tag1, tag2, message);
}

void BuildLine(LineBuffer& line, LineMiddleCache& cache, const LineFields& fields,
               const char* tag1, const char* tag2, std::string_view message) {
  BuildLineImpl(line, &cache, fields, tag1, tag2, message);
}

void BuildLine(LineBuffer& line, LineMiddleCache& cache, const LineFields& fields,
               const char16_t* tag1, const char16_t* tag2, std::u16string_view message) {
  BuildLineImpl(line, &cache, fields, tag1, tag2, message);
}

template <typename Char>
inline std::string_view LineMiddleCache::GetImpl(int encoding, int level, const LineFields& f,
                                                 const Char* tag1, const Char* tag2) {
  const std::basic_string<Char>* const tags = Tags(tag1);
  if (Key(encoding, level, tag1) == key_ && SameUnits(threadId_, f.threadId) && SameUnits(separator_, f.separator) &&
      SameText(contexts_[0], f.context1) && SameText(contexts_[1], f.context2) &&
      SameText(contexts_[2], f.context3) && SameText(tags[0], tag1) &&
      SameText(tags[1], tag2) && SameText(contexts_[3], f.sourceName)) {
    return bytes_;
  }
  return Refill(encoding, level, f, tag1, tag2);
}

template <typename Char>
std::string_view LineMiddleCache::Refill(int encoding, int level, const LineFields& f,
                                         const Char* tag1, const Char* tag2) {
  std::basic_string<Char>* const tags = Tags(tag1);
  // Until all is kept (an allocation may fail on the way), and for a child made by fork while
  // another thread was here: a cache cut off anywhere in between matches no inputs. The fences
  // keep the compiler from moving the key's stores past the changes they guard.
  key_ = kNoKey;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  threadId_.assign(f.threadId);
  separator_.assign(f.separator);
  Keep(contexts_[0], f.context1);
  Keep(contexts_[1], f.context2);
  Keep(contexts_[2], f.context3);
  Keep(contexts_[3], f.sourceName);
  Keep(tags[0], tag1);
  Keep(tags[1], tag2);
  const Middle<Char> middle(f, level, tag1, tag2);
  bytes_.resize(kMaxBytesPerUnit * middle.Units() + Middle<Char>::kSlack);
  unsigned char* begin = reinterpret_cast<unsigned char*>(&bytes_[0]);
  bytes_.resize(static_cast<std::size_t>(middle.Put(begin, encoding) - begin));
  std::atomic_signal_fence(std::memory_order_seq_cst);
  key_ = Key(encoding, level, tag1);
  return bytes_;
}

std::string_view LineMiddleCache::Get(int encoding, int level, const LineFields& fields,
                                      const char* tag1, const char* tag2) {
  return GetImpl(encoding, level, fields, tag1, tag2);
}

std::string_view LineMiddleCache::Get(int encoding, int level, const LineFields& fields,
                                      const char16_t* tag1, const char16_t* tag2) {
  return GetImpl(encoding, level, fields, tag1, tag2);
}

}  // namespace ivra
