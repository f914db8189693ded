// The format attribute of printf-style declarations, so that the compiler checks each call's
// values against its format (narrow formats only: no compiler checks a char16_t format).
#pragma once

// OL_PRINTF_FORMAT(f, v) goes in front of a declaration whose parameter f is the format and whose
// values begin at parameter v (0: they come as a va_list); a member function counts `this` as
// parameter 1. OL_FORMAT_STRING goes in front of the format parameter (MSVC's code analysis).
#if defined(__MINGW32__) && !defined(__clang__)
// MinGW's own printf rules are msvcrt's, but the formatting here is the C++ library's vsnprintf,
// which MinGW's libstdc++ gives the C99 rules (__USE_MINGW_ANSI_STDIO): %zu, %lld, %hhd.
#define OL_PRINTF_FORMAT(f, v) __attribute__((format(gnu_printf, f, v)))
#elif defined(__GNUC__) || defined(__clang__)
#define OL_PRINTF_FORMAT(f, v) __attribute__((format(printf, f, v)))
#else
#define OL_PRINTF_FORMAT(f, v)
#endif

#if defined(_MSC_VER)
#include <sal.h>
#define OL_FORMAT_STRING _Printf_format_string_
#else
#define OL_FORMAT_STRING
#endif
