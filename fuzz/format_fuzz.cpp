// Fuzzes the bounded printf-style formatters with formats built from the input. Each conversion
// takes its value from a fixed list of arguments whose types are known, so no format reads an
// argument it was not given; some formats number their conversions ("%2$s"). Checked: the output
// stays inside an exact-size heap buffer and is terminated, the result is the length or -1 for a
// cut, the narrow formatter gives what the C library gives, the wide formatter gives the same text
// as the narrow one, and a write-back conversion in any form (argument position, flags, width,
// precision, length modifiers, in any order) is never formatted.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "platform/text.h"

namespace {

// The arguments, in order. Slot k of a format may only hold a conversion of slot k's kind.
enum class Kind { kInt, kString, kLongLong, kDouble, kUnsigned, kPointer, kChar };
constexpr Kind kSlots[] = {Kind::kInt,    Kind::kString,   Kind::kLongLong, Kind::kDouble,
                           Kind::kUnsigned, Kind::kString, Kind::kPointer,  Kind::kChar};
constexpr int kSlotCount = sizeof kSlots / sizeof kSlots[0];

struct Args {
  int i;
  std::string s1;
  long long ll;
  double d;
  unsigned u;
  std::string s2;
  void* p;
  int c;
};

struct Formats {
  std::string narrow;
  std::u16string wide;
  bool comparable = true;   // the wide output must equal the narrow one
  bool writeBack = false;   // the narrow format holds %n
  bool positional = false;  // the narrow conversions carry their argument's number ("%2$s")
};

void AddBoth(Formats& f, const std::string& text) {
  f.narrow += text;
  for (char c : text) f.wide.push_back(static_cast<unsigned char>(c));
}

// Literal text: printable ASCII, with '%' doubled.
void AddLiteral(Formats& f, fuzz::Input& in) {
  std::size_t n = in.Byte() % 8;
  for (std::size_t i = 0; i < n; ++i) {
    char c = static_cast<char>(0x20 + in.Byte() % 95);
    AddBoth(f, c == '%' ? "%%" : std::string(1, c));
  }
}

void AddConversion(Formats& f, fuzz::Input& in, Kind kind, int slot) {
  const std::size_t narrowStart = f.narrow.size();
  const std::uint8_t shape = in.Byte();
  std::string flags;
  const bool numeric = kind != Kind::kString && kind != Kind::kPointer && kind != Kind::kChar;
  if (shape & 1) flags += '-';
  if (numeric && (shape & 2)) flags += '+';
  if (numeric && (shape & 4)) flags += ' ';
  if (numeric && (shape & 8) && !(shape & 1)) flags += '0';
  std::string conv_text = "%" + flags;
  if (shape & 16) {
    // Mostly small widths, sometimes wide ones that overflow any buffer.
    std::uint8_t w = in.Byte();
    conv_text += std::to_string(w < 200 ? w % 40 : (w - 199) * 20);
  }
  const bool precisionAllowed = kind != Kind::kPointer && kind != Kind::kChar;
  if (precisionAllowed && (shape & 32)) conv_text += "." + std::to_string(in.Byte() % 40);
  const std::uint8_t pick = in.Byte();
  switch (kind) {
    case Kind::kInt: {
      const char* convs[] = {"d", "i", "hd", "hhd", "x", "X", "o", "u"};
      conv_text += convs[pick % 8];
      if ((shape & 64) && conv_text.back() != 'd' && conv_text.back() != 'i' && conv_text.back() != 'u') {
        conv_text.insert(1, "#");
      }
      AddBoth(f, conv_text);
      break;
    }
    case Kind::kLongLong: {
      const char* convs[] = {"lld", "lli", "llx", "llu", "I64d"};
      const char* c = convs[pick % 5];
      // I64 is a Windows length the wide formatter knows; the narrow one is given ll.
      f.narrow += conv_text + (pick % 5 == 4 ? "lld" : c);
      for (char ch : conv_text + c) f.wide.push_back(static_cast<unsigned char>(ch));
      break;
    }
    case Kind::kDouble: {
      const char* convs[] = {"f", "e", "g", "E", "G", "F", "a", "A"};
      conv_text += convs[pick % 8];
      if (shape & 64) conv_text.insert(1, "#");
      AddBoth(f, conv_text);
      break;
    }
    case Kind::kUnsigned: {
      const char* convs[] = {"u", "x", "X", "o", "hu", "hhx", "lu", "zu"};
      const char* c = convs[pick % 8];
      // lu and zu read an unsigned long and a size_t: passed as unsigned, they are not safe.
      if (pick % 8 >= 6) c = "u";
      AddBoth(f, conv_text + c);
      break;
    }
    case Kind::kString: {
      // Narrow: %s with const char*. Wide: %hs (UTF-8 converted) or %S.
      f.narrow += conv_text + "s";
      const std::string wideSpec = conv_text + ((pick & 1) ? "hs" : "S");
      for (char ch : wideSpec) f.wide.push_back(static_cast<unsigned char>(ch));
      break;
    }
    case Kind::kPointer:
      AddBoth(f, conv_text + "p");
      f.comparable = false;  // each formatter may spell a pointer its own way
      break;
    case Kind::kChar:
      AddBoth(f, conv_text + "c");
      break;
  }
  // Numbered in slot order, the narrow format gives what the wide one gives unnumbered.
  if (f.positional) f.narrow.insert(narrowStart + 1, std::to_string(slot + 1) + "$");
}

// A conversion that writes back: 'n' after parts that some C library takes before a conversion
// character, in any order. The narrow formatter must refuse every one. The wide one copies 'n'
// conversions literally; it is given the same parts without '*' (which would read an argument).
void AddWriteBack(Formats& f, fuzz::Input& in) {
  static const char* const kParts[] = {
      "1$", "2$", "9$", "-", "+", " ", "#", "0", "'", "I", "5", "12", "*", "*2$", ".", ".3",
      ".*", ".*3$", "hh", "h", "l", "ll", "j", "z", "Z", "t", "L", "q", "I32", "I64", "w",
      "w32", "wf16"};
  constexpr std::size_t kPartCount = sizeof kParts / sizeof kParts[0];
  std::string narrow = "%";
  std::string wide = "%";
  const std::size_t n = in.Byte() % 5;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string part = kParts[in.Byte() % kPartCount];
    narrow += part;
    if (part.find('*') == std::string::npos) wide += part;
  }
  f.narrow += narrow + "n";
  for (char c : wide + "n") f.wide.push_back(static_cast<unsigned char>(c));
  f.writeBack = true;
}

// What the wide formatter copies literally and the narrow one cannot take. True when the format
// must end here.
bool AddWideOnly(Formats& f, fuzz::Input& in) {
  switch (in.Byte() % 4) {
    case 0:
      f.wide += u"%n";
      f.narrow += "%%n";
      break;
    case 1:
      f.wide += u"%y";
      f.narrow += "%%y";
      break;
    case 2:
      AddWriteBack(f, in);  // the narrow formatter refuses to format at all
      break;
    default:
      f.wide += u"%";  // a lone '%' at the very end
      f.comparable = false;
      return true;
  }
  return false;
}

std::string AsciiText(fuzz::Input& in, bool allowUtf8) {
  std::string s;
  std::size_t n = in.Byte() % 64;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = in.Byte();
    if (allowUtf8 && b >= 0xC0) {
      s += "\xC3\xA9";  // a two-byte letter
    } else {
      s.push_back(static_cast<char>(0x20 + b % 95));
    }
  }
  return s;
}

int CallNarrow(char* buffer, std::size_t size, const std::string& format, const Args& a) {
  return platform::FormatNarrow(buffer, size, format.c_str(), a.i, a.s1.c_str(), a.ll, a.d, a.u,
                                a.s2.c_str(), a.p, a.c);
}

int CallWide(char16_t* buffer, std::size_t count, const std::u16string& format, const Args& a) {
  return platform::FormatWide(buffer, count, format.c_str(), a.i, a.s1.c_str(), a.ll, a.d, a.u,
                              a.s2.c_str(), a.p, a.c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t capacity = 1 + in.Byte() * 2u;
  Args a;
  a.i = static_cast<int>(in.U32());
  a.ll = static_cast<long long>((static_cast<std::uint64_t>(in.U32()) << 32) | in.U32());
  std::uint64_t bits = (static_cast<std::uint64_t>(in.U32()) << 32) | in.U32();
  std::memcpy(&a.d, &bits, sizeof a.d);
  a.u = in.U32();
  a.p = reinterpret_cast<void*>(static_cast<std::uintptr_t>(in.U32()));
  a.c = 0x20 + in.Byte() % 95;
  a.s1 = AsciiText(in, false);
  const bool utf8 = in.Byte() & 1;
  a.s2 = AsciiText(in, utf8);
  Formats f;
  if (utf8) f.comparable = false;  // precision counts bytes in one, units in the other
  f.positional = in.Byte() & 1;

  int slot = 0;
  while (!in.empty() && f.narrow.size() < 512) {
    const std::uint8_t what = in.Byte() % 8;
    if (what < 4) {
      AddLiteral(f, in);
    } else if (what < 7) {
      if (slot < kSlotCount) {
        AddConversion(f, in, kSlots[slot], slot);
        ++slot;
      }
    } else {
      if (AddWideOnly(f, in)) break;
    }
  }

  // Narrow: into a buffer of exactly `capacity` bytes.
  std::unique_ptr<char[]> narrow(new char[capacity]);
  const int rn = CallNarrow(narrow.get(), capacity, f.narrow, a);
  const std::size_t narrowLength = std::strlen(narrow.get());  // ASan: terminated in the buffer
  FUZZ_CHECK(narrowLength < capacity);
  FUZZ_CHECK(rn == -1 || (rn >= 0 && static_cast<std::size_t>(rn) == narrowLength));
  std::string full;
  if (f.writeBack) {
    FUZZ_CHECK(rn == -1);
    full = f.narrow;  // the format text itself stands in
  } else {
    char probe[1];
    const int want = std::snprintf(probe, 1, f.narrow.c_str(), a.i, a.s1.c_str(), a.ll, a.d, a.u,
                                   a.s2.c_str(), a.p, a.c);
    FUZZ_CHECK(want >= 0);
    std::unique_ptr<char[]> big(new char[static_cast<std::size_t>(want) + 1]);
    std::snprintf(big.get(), static_cast<std::size_t>(want) + 1, f.narrow.c_str(), a.i,
                  a.s1.c_str(), a.ll, a.d, a.u, a.s2.c_str(), a.p, a.c);
    full.assign(big.get(), static_cast<std::size_t>(want));
    FUZZ_CHECK((rn >= 0) == (full.size() < capacity));
  }
  FUZZ_CHECK(std::string(narrow.get()) == full.substr(0, capacity - 1));

  // Wide: into a buffer of exactly `capacity` units.
  std::unique_ptr<char16_t[]> wide(new char16_t[capacity]);
  const int rw = CallWide(wide.get(), capacity, f.wide, a);
  const std::size_t wideLength = platform::Utf16Length(wide.get());
  FUZZ_CHECK(wideLength < capacity);
  FUZZ_CHECK(rw == -1 || (rw >= 0 && static_cast<std::size_t>(rw) == wideLength));
  if (f.comparable && !f.writeBack) {
    // The whole wide text, to compare with the C library's narrow one.
    std::unique_ptr<char16_t[]> wideFull(new char16_t[full.size() + 2]);
    const int whole = CallWide(wideFull.get(), full.size() + 2, f.wide, a);
    const std::u16string expected(full.begin(), full.end());
    if (whole < 0 || std::u16string(wideFull.get()) != expected) {
      std::fprintf(stderr, "narrow format \"%s\" gave \"%s\"; the wide one gave \"%s\"\n",
                   f.narrow.c_str(), full.c_str(),
                   platform::Utf16ToUtf8(std::u16string(wideFull.get())).c_str());
    }
    FUZZ_CHECK(whole >= 0 && std::u16string(wideFull.get()) == expected);
    FUZZ_CHECK(std::u16string(wide.get()) == expected.substr(0, capacity - 1));
    FUZZ_CHECK((rw >= 0) == (expected.size() < capacity));
  }
  return 0;
}
