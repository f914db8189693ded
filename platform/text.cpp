// Portable text helpers: UTF-16 length, bounded narrow formatting, and the one wide formatter.
#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {

std::size_t Utf16Length(const char16_t* text) noexcept {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

namespace {

// The conversion character of a conversion that begins after its '%' (or the terminator).
// Skipped before it: an argument position ("1$"), flags (- + space # 0, and ' and I of glibc),
// a width and a precision (digits, "*" or "*2$"), and length modifiers (hh h l ll j z Z t L q,
// C23's wN and wfN, msvcrt's I I32 I64 w). The C libraries differ in the order and the
// repetition of these parts that they accept, so every part is taken anywhere and any number of
// times: the conversion character found is the one that any of them would use, or a later one
// (a library may print such a format literally where this refuses it, never the reverse).
const char* ConversionCharacter(const char* p) {
  for (;;) {
    const char c = *p;
    if (c == '\0') return p;
    if (c == 'w') {  // wN, wfN (the digits are taken by the loop)
      ++p;
      if (*p == 'f') ++p;
      continue;
    }
    if (std::strchr("0123456789$*.-+ #'IhljzZtLq", c) == nullptr) return p;
    ++p;
  }
}

// True when the format holds a conversion that writes through its argument (n, in any form).
bool HasWriteBack(const char* format) {
  for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
    const char* conv = ConversionCharacter(p + 1);
    if (*conv == 'n') return true;
    if (*conv == '\0') return false;
    p = conv;  // "%%" and every other conversion end here
  }
  return false;
}

}  // namespace

int FormatNarrowV(char* buffer, std::size_t size, const char* format, va_list args) noexcept {
  if (buffer == nullptr || size == 0) return -1;
  if (format == nullptr) {
    buffer[0] = 0;
    return -1;
  }
  if (HasWriteBack(format)) {
    // %n would store through an argument the caller may not have passed: keep the text instead.
    std::size_t n = std::strlen(format);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, format, n);
    buffer[n] = 0;
    return -1;
  }
  int written = std::vsnprintf(buffer, size, format, args);
  if (written < 0) {
    buffer[size - 1] = 0;
    return -1;
  }
  if (static_cast<std::size_t>(written) >= size) return -1;
  return written;
}

int FormatNarrow(char* buffer, std::size_t size, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int r = FormatNarrowV(buffer, size, format, args);
  va_end(args);
  return r;
}

namespace {

// Output of the wide formatter: keeps at most count - 1 units and remembers a cut.
class WideSink {
 public:
  WideSink(char16_t* buffer, std::size_t count) : buffer_(buffer), room_(count - 1) {}
  void Put(char16_t unit) {
    if (length_ < room_) {
      buffer_[length_++] = unit;
    } else {
      cut_ = true;
    }
  }
  void PutAscii(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(text[i]));
  }
  void Pad(int n, char16_t unit) {
    for (int i = 0; i < n; ++i) Put(unit);
  }
  int Finish() {
    buffer_[length_] = 0;
    return cut_ ? -1 : static_cast<int>(length_);
  }

 private:
  char16_t* buffer_;
  std::size_t room_;
  std::size_t length_ = 0;
  bool cut_ = false;
};

// Widths and precisions beyond this are taken as this (the output is cut long before).
constexpr int kMaxWidth = 100000;

enum class Length { kNone, kHH, kH, kL, kLL, kJ, kZ, kT, kBigL, kI64, kI32 };

struct Shape {
  std::string flags;
  int width = -1;
  int precision = -1;
  Length length = Length::kNone;
  bool left = false;
};

// Writes a UTF-16 text with width and precision (precision: most units taken).
void PutText(WideSink& out, const char16_t* text, std::size_t n, const Shape& shape) {
  if (shape.precision >= 0 && n > static_cast<std::size_t>(shape.precision)) n = shape.precision;
  int pad = shape.width > static_cast<int>(n) ? shape.width - static_cast<int>(n) : 0;
  if (!shape.left) out.Pad(pad, u' ');
  for (std::size_t i = 0; i < n; ++i) out.Put(text[i]);
  if (shape.left) out.Pad(pad, u' ');
}

std::u16string DecodeNarrow(const char* text, std::size_t n) {
  return Utf8ToUtf16(std::string_view(text, n));
}

// The number of bytes of the UTF-8 text that give its first `units` UTF-16 units, found without
// reading a byte more than needed: with a precision the text need not be terminated (C's rule),
// so a byte is looked at only while fewer units are complete and the character being read may go
// on. A character beyond U+FFFF gives two units; each maximal ill-formed part (the rules of
// Unicode's table of well-formed byte sequences) one, as the conversion replaces it with U+FFFD.
std::size_t Utf8BytesForUnits(const char* text, std::size_t units) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  for (std::size_t done = 0; done < units && s[i] != 0;) {
    const unsigned char lead = s[i++];
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    int taken = 0;
    while (taken < more && s[i] >= low && s[i] <= high) {  // a terminator stops it too
      ++i;
      ++taken;
      low = 0x80;
      high = 0xBF;
    }
    done += (more == 3 && taken == 3) ? 2 : 1;
  }
  return i;
}

// Formats one number with the C library and puts its text out whole: a width or precision may
// ask for more characters than any fixed buffer holds.
template <typename T>
void PutNumber(WideSink& out, const std::string& shape, T value) {
  char digits[512];
  int n = std::snprintf(digits, sizeof digits, shape.c_str(), value);
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) < sizeof digits) {
    out.PutAscii(digits, static_cast<std::size_t>(n));
    return;
  }
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  n = std::snprintf(&text[0], text.size(), shape.c_str(), value);
  if (n > 0) out.PutAscii(text.data(), static_cast<std::size_t>(n));
}

}  // namespace

int FormatWideV(char16_t* buffer, std::size_t count, const char16_t* format, va_list args) noexcept {
  if (buffer == nullptr || count == 0) return -1;
  WideSink out(buffer, count);
  if (format == nullptr) {
    out.Finish();
    return -1;
  }
  static const char16_t kNull[] = u"(null)";
  const char16_t* f = format;
  while (*f) {
    if (*f != u'%') {
      out.Put(*f++);
      continue;
    }
    const char16_t* start = f++;
    if (*f == u'%') {
      out.Put(u'%');
      ++f;
      continue;
    }
    Shape shape;
    while (*f == u'-' || *f == u'+' || *f == u' ' || *f == u'#' || *f == u'0') {
      if (*f == u'-') shape.left = true;
      shape.flags.push_back(static_cast<char>(*f));
      ++f;
    }
    if (*f == u'*') {
      // A negative width means left alignment; widths are capped like written ones (and INT_MIN
      // is never negated).
      long long w = va_arg(args, int);
      if (w < 0) {
        shape.left = true;
        shape.flags.push_back('-');
        w = -w;
      }
      shape.width = static_cast<int>(w < kMaxWidth ? w : kMaxWidth);
      ++f;
    } else if (*f >= u'0' && *f <= u'9') {
      int w = 0;
      while (*f >= u'0' && *f <= u'9') {
        if (w < kMaxWidth) w = w * 10 + (*f - u'0');
        ++f;
      }
      shape.width = w;
    }
    if (*f == u'.') {
      ++f;
      if (*f == u'*') {
        int p = va_arg(args, int);
        shape.precision = p < 0 ? -1 : (p < kMaxWidth ? p : kMaxWidth);
        ++f;
      } else {
        int p = 0;
        while (*f >= u'0' && *f <= u'9') {
          if (p < kMaxWidth) p = p * 10 + (*f - u'0');
          ++f;
        }
        shape.precision = p;
      }
    }
    switch (*f) {
      case u'h':
        ++f;
        if (*f == u'h') {
          shape.length = Length::kHH;
          ++f;
        } else {
          shape.length = Length::kH;
        }
        break;
      case u'l':
        ++f;
        if (*f == u'l') {
          shape.length = Length::kLL;
          ++f;
        } else {
          shape.length = Length::kL;
        }
        break;
      case u'j': shape.length = Length::kJ; ++f; break;
      case u'z': shape.length = Length::kZ; ++f; break;
      case u't': shape.length = Length::kT; ++f; break;
      case u'L': shape.length = Length::kBigL; ++f; break;
      case u'I':
        if (f[1] == u'6' && f[2] == u'4') {
          shape.length = Length::kI64;
          f += 3;
        } else if (f[1] == u'3' && f[2] == u'2') {
          shape.length = Length::kI32;
          f += 3;
        }
        break;
      default: break;
    }
    char16_t conv = *f;
    if (conv == 0) {  // a lone conversion at the end: copy it as it stands
      for (const char16_t* p = start; p < f; ++p) out.Put(*p);
      break;
    }
    ++f;
    // The narrow conversion for conversions handed to the C library.
    std::string narrow = "%" + shape.flags;
    if (shape.width >= 0) narrow += std::to_string(shape.width);
    if (shape.precision >= 0) narrow += "." + std::to_string(shape.precision);
    switch (conv) {
      case u'd':
      case u'i': {
        long long v;
        switch (shape.length) {
          case Length::kHH: v = static_cast<signed char>(va_arg(args, int)); break;
          case Length::kH: v = static_cast<short>(va_arg(args, int)); break;
          case Length::kL: v = va_arg(args, long); break;
          case Length::kLL: v = va_arg(args, long long); break;
          case Length::kJ: v = static_cast<long long>(va_arg(args, std::intmax_t)); break;
          case Length::kZ: v = static_cast<long long>(va_arg(args, std::size_t)); break;
          case Length::kT: v = static_cast<long long>(va_arg(args, std::ptrdiff_t)); break;
          case Length::kI64: v = static_cast<long long>(va_arg(args, std::int64_t)); break;
          default: v = va_arg(args, int); break;
        }
        narrow += "lld";
        PutNumber(out, narrow, v);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        unsigned long long v;
        switch (shape.length) {
          case Length::kHH: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          case Length::kH: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case Length::kL: v = va_arg(args, unsigned long); break;
          case Length::kLL: v = va_arg(args, unsigned long long); break;
          case Length::kJ: v = static_cast<unsigned long long>(va_arg(args, std::uintmax_t)); break;
          case Length::kZ: v = static_cast<unsigned long long>(va_arg(args, std::size_t)); break;
          case Length::kT: v = static_cast<unsigned long long>(va_arg(args, std::ptrdiff_t)); break;
          case Length::kI64: v = static_cast<unsigned long long>(va_arg(args, std::uint64_t)); break;
          default: v = va_arg(args, unsigned); break;
        }
        narrow += "ll";
        narrow.push_back(static_cast<char>(conv));
        PutNumber(out, narrow, v);
        break;
      }
      case u'e': case u'E': case u'f': case u'F':
      case u'g': case u'G': case u'a': case u'A': {
        if (shape.length == Length::kBigL) {
          long double v = va_arg(args, long double);
          narrow += "L";
          narrow.push_back(static_cast<char>(conv));
          PutNumber(out, narrow, v);
        } else {
          double v = va_arg(args, double);
          narrow.push_back(static_cast<char>(conv));
          PutNumber(out, narrow, v);
        }
        break;
      }
      case u'p': {
        void* v = va_arg(args, void*);
        char digits[64];
        int n = std::snprintf(digits, sizeof digits, "%p", v);
        std::u16string text = DecodeNarrow(digits, n > 0 ? static_cast<std::size_t>(n) : 0);
        Shape plain = shape;
        plain.precision = -1;
        PutText(out, text.data(), text.size(), plain);
        continue;
      }
      case u'c':
      case u'C': {
        int v = va_arg(args, int);
        bool narrow_char = conv == u'C' || shape.length == Length::kH;
        char16_t unit = narrow_char ? static_cast<char16_t>(static_cast<unsigned char>(v))
                                    : static_cast<char16_t>(v);
        Shape plain = shape;
        plain.precision = -1;
        PutText(out, &unit, 1, plain);
        continue;
      }
      case u's':
      case u'S': {
        bool narrow_text = conv == u'S' || shape.length == Length::kH;
        if (narrow_text) {
          const char* v = va_arg(args, const char*);
          if (v == nullptr) {
            PutText(out, kNull, 6, shape);
          } else {
            // With a precision, read no further than the units it lets through.
            const std::size_t n = shape.precision < 0
                                      ? std::strlen(v)
                                      : Utf8BytesForUnits(v, static_cast<std::size_t>(shape.precision));
            std::u16string text = DecodeNarrow(v, n);
            PutText(out, text.data(), text.size(), shape);
          }
        } else {
          const char16_t* v = va_arg(args, const char16_t*);
          if (v == nullptr) v = kNull;
          std::size_t len = 0;
          // With a precision, read no further than needed (the text may lack a terminator).
          while ((shape.precision < 0 || len < static_cast<std::size_t>(shape.precision)) && v[len])
            ++len;
          PutText(out, v, len, shape);
        }
        continue;
      }
      default:
        // %n and anything unknown: copied literally, no argument consumed.
        for (const char16_t* p = start; p < f; ++p) out.Put(*p);
        continue;
    }
  }
  return out.Finish();
}

int FormatWide(char16_t* buffer, std::size_t count, const char16_t* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int r = FormatWideV(buffer, count, format, args);
  va_end(args);
  return r;
}

}  // namespace platform
