// UTF-8/UTF-16 conversion and bounded printf-style formatting of narrow and wide text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/printf_format.h"

namespace platform {

// UTF-8 to UTF-16. Malformed input is not refused: each maximal ill-formed subsequence becomes
// U+FFFD (Windows: MultiByteToWideChar, code page 65001, no flags). Embedded NULs are kept.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD (Windows: WideCharToMultiByte, 65001).
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length in units of a zero-terminated UTF-16 text (0 for null).
std::size_t Utf16Length(const char16_t* text) noexcept;

// Bounded narrow formatting with the standard printf rules: writes at most size - 1 bytes and a
// terminator (size >= 1). Returns the bytes written, or -1 when the output was cut or formatting
// failed (the buffer then holds the cut, terminated text). A format that holds a conversion that
// writes through its argument (n, in any form: with an argument position such as "%1$n", flags,
// width, precision or any length modifier) is not formatted at all: the buffer receives the
// format text itself, cut to fit, and the result is -1.
OL_PRINTF_FORMAT(3, 0)
int FormatNarrowV(char* buffer, std::size_t size, OL_FORMAT_STRING const char* format,
                  va_list args) noexcept;
OL_PRINTF_FORMAT(3, 4)
int FormatNarrow(char* buffer, std::size_t size, OL_FORMAT_STRING const char* format,
                 ...) noexcept;

// Bounded wide formatting, the same on every platform (no compiler checks a char16_t format
// against its values: the format attribute takes char formats only) (one formatter, not the C library's, whose
// wide %s differs between msvcrt and C99). Writes at most count - 1 UTF-16 units and a terminator
// (count >= 1); returns the units written, or -1 when the output was cut.
// Conversions of a wide format:
//   flags - + space # 0, width and precision (numbers or *), length hh h l ll j z t L I64;
//   d i u o x X c p %, and e E f F g G a A (through the C library for the digits);
//   %s and %ls take const char16_t* (UTF-16); %hs and %S take const char* (UTF-8, converted);
//   with a precision, a string is read no further than the units it lets through need (it need
//   not be terminated);
//   %c and %lc take a UTF-16 unit (as int); %hc and %C take a narrow char;
//   a null string argument prints "(null)".
// %n and unknown conversions are copied to the output literally and consume no argument.
int FormatWideV(char16_t* buffer, std::size_t count, const char16_t* format, va_list args) noexcept;
int FormatWide(char16_t* buffer, std::size_t count, const char16_t* format, ...) noexcept;

}  // namespace platform
