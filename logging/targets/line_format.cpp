// The log line as pure functions: level names, redaction, time stamp, thread id, line bytes.
#include "ivra/line_format.h"

#include <cstring>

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

template <typename Char>
bool ContainsTokenImpl(std::basic_string_view<Char> message) noexcept {
  static constexpr Char kProbe[] = {Char('e'), Char('y'), Char('J')};
  static constexpr Char kMark[] = {Char('.'), Char('e'), Char('y'), Char('J')};
  std::size_t first = message.find(std::basic_string_view<Char>(kProbe, 3));
  if (first == message.npos) return false;
  return message.find(std::basic_string_view<Char>(kMark, 4), first) != message.npos;
}

void TwoDigits(int value, char* out) noexcept {
  unsigned v = static_cast<unsigned>(value < 0 ? -value : value) % 100u;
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

LineBuffer::LineBuffer(int encoding) : encoding_(encoding) {}

void LineBuffer::Reset(int encoding) noexcept {
  size_ = 0;
  encoding_ = encoding;
}

unsigned char* LineBuffer::Grow(std::size_t more) {
  if (capacity_ - size_ < more) {
    std::size_t wanted = size_ + more;
    std::size_t capacity = capacity_ < 1024 ? 1024 : capacity_;
    while (capacity < wanted) capacity *= 2;
    std::unique_ptr<unsigned char[]> data(new unsigned char[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  unsigned char* at = data_.get() + size_;
  size_ += more;
  return at;
}

void LineBuffer::AppendCodePoint(char32_t c) {
  if (encoding_ == kEncodingUtf8) {
    if (c < 0x80) {
      *Grow(1) = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      unsigned char* p = Grow(2);
      p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      unsigned char* p = Grow(3);
      p[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      unsigned char* p = Grow(4);
      p[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  } else if (c < 0x10000) {
    unsigned char* p = Grow(2);
    p[0] = static_cast<unsigned char>(c & 0xFF);
    p[1] = static_cast<unsigned char>(c >> 8);
  } else {
    char32_t v = c - 0x10000;
    char32_t high = 0xD800 + (v >> 10);
    char32_t low = 0xDC00 + (v & 0x3FF);
    unsigned char* p = Grow(4);
    p[0] = static_cast<unsigned char>(high & 0xFF);
    p[1] = static_cast<unsigned char>(high >> 8);
    p[2] = static_cast<unsigned char>(low & 0xFF);
    p[3] = static_cast<unsigned char>(low >> 8);
  }
}

void LineBuffer::AppendWide(std::u16string_view text) {
  const std::size_t n = text.size();
  if (encoding_ != kEncodingUtf8) {
    // UTF-16 in, UTF-16LE out: unpaired surrogates become U+FFFD.
    unsigned char* p = Grow(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      char16_t u = text[i];
      if (u >= 0xD800 && u <= 0xDFFF) {
        bool paired = u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (paired) {
          p[0] = static_cast<unsigned char>(u & 0xFF);
          p[1] = static_cast<unsigned char>(u >> 8);
          p += 2;
          u = text[++i];
        } else {
          u = 0xFFFD;
        }
      }
      p[0] = static_cast<unsigned char>(u & 0xFF);
      p[1] = static_cast<unsigned char>(u >> 8);
      p += 2;
    }
    return;
  }
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII go out in one piece.
    std::size_t run = i;
    while (run < n && text[run] < 0x80) ++run;
    if (run > i) {
      unsigned char* p = Grow(run - i);
      for (std::size_t k = i; k < run; ++k) *p++ = static_cast<unsigned char>(text[k]);
      i = run;
      if (i == n) break;
    }
    char16_t u = text[i++];
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (u <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    }
    AppendCodePoint(c);
  }
}

void LineBuffer::AppendUtf8(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p < end) {
    const unsigned char* run = p;
    while (run < end && *run < 0x80) ++run;
    if (run > p) {
      std::size_t n = static_cast<std::size_t>(run - p);
      if (encoding_ == kEncodingUtf8) {
        std::memcpy(Grow(n), p, n);
      } else {
        unsigned char* out = Grow(2 * n);
        for (std::size_t k = 0; k < n; ++k) {
          out[2 * k] = p[k];
          out[2 * k + 1] = 0;
        }
      }
      p = run;
      if (p == end) break;
    }
    // One sequence; a maximal ill-formed part becomes one U+FFFD (the rules of Unicode's
    // well-formed byte sequences table).
    unsigned char lead = *p++;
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
    if (more == 0) {
      AppendCodePoint(0xFFFD);
      continue;
    }
    bool ok = true;
    for (int k = 0; k < more; ++k) {
      if (p == end || *p < low || *p > high) {
        ok = false;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    AppendCodePoint(ok ? c : 0xFFFD);
  }
}

void LineBuffer::AppendAscii(std::string_view text) {
  const std::size_t n = text.size();
  if (encoding_ == kEncodingUtf8) {
    std::memcpy(Grow(n), text.data(), n);
    return;
  }
  unsigned char* out = Grow(2 * n);
  for (std::size_t k = 0; k < n; ++k) {
    out[2 * k] = static_cast<unsigned char>(text[k]);
    out[2 * k + 1] = 0;
  }
}

void LineBuffer::AppendLineEnd() {
  if (encoding_ == kEncodingUtf8) {
    unsigned char* p = Grow(2);
    p[0] = 0x0D;
    p[1] = 0x0A;
  } else {
    unsigned char* p = Grow(4);
    p[0] = 0x0D;
    p[1] = 0;
    p[2] = 0x0A;
    p[3] = 0;
  }
}

namespace {

std::u16string_view View(const char16_t* text) {
  return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}
std::string_view View(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

void AppendText(LineBuffer& line, std::u16string_view text) { line.AppendWide(text); }
void AppendText(LineBuffer& line, std::string_view text) { line.AppendUtf8(text); }

template <typename Char>
void BuildLineImpl(LineBuffer& line, const LineFields& f, const Char* tag1, const Char* tag2,
                   std::basic_string_view<Char> message) {
  int level = f.level;
  bool redacted = ContainsAccessToken(message);
  if (redacted) level = kRedactionLevel;
  line.AppendAscii(f.timeStamp);
  line.AppendWide(f.separator);
  line.AppendAscii("[");
  line.AppendWide(LevelName(level));
  line.AppendAscii("]");
  line.AppendWide(f.separator);
  for (const char16_t* context : {f.context1, f.context2, f.context3, f.sourceName}) {
    line.AppendWide(View(context));
    line.AppendWide(f.separator);
  }
  AppendText(line, View(tag1));
  line.AppendWide(f.separator);
  AppendText(line, View(tag2));
  line.AppendWide(f.separator);
  line.AppendAscii(f.threadId);
  line.AppendWide(f.separator);
  if (redacted) {
    line.AppendWide(kRedactionMessage);
  } else {
    AppendText(line, message);
  }
}

}  // namespace

void BuildLine(LineBuffer& line, const LineFields& fields, const char* tag1, const char* tag2,
               std::string_view message) {
  BuildLineImpl(line, fields, tag1, tag2, message);
}

void BuildLine(LineBuffer& line, const LineFields& fields, const char16_t* tag1,
               const char16_t* tag2, std::u16string_view message) {
  BuildLineImpl(line, fields, tag1, tag2, message);
}

}  // namespace ivra
