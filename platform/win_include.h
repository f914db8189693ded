// The one include of <windows.h> for the Win32 backends, and views of UTF-16 text as wchar_t.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {
namespace win {

// On Windows wchar_t is one UTF-16 unit, so char16_t text can be handed to the W functions as is.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be a UTF-16 unit on Windows");

inline const wchar_t* AsWide(const char16_t* text) noexcept {
  return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* AsWide(char16_t* text) noexcept { return reinterpret_cast<wchar_t*>(text); }
inline const char16_t* AsUtf16(const wchar_t* text) noexcept {
  return reinterpret_cast<const char16_t*>(text);
}

// A zero-terminated view of a path or name for a W function, or null when the text holds a NUL:
// Windows would read only the part before it and act on another name.
inline const wchar_t* AsWideName(const std::u16string& text) noexcept {
  if (text.find(u'\0') != std::u16string::npos) return nullptr;
  return AsWide(text.c_str());
}

// The text of a zero-terminated wide buffer of `capacity` units (stops at the terminator).
inline std::u16string FromWideBuffer(const wchar_t* buffer, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && buffer[n] != L'\0') ++n;
  return std::u16string(AsUtf16(buffer), n);
}

}  // namespace win
}  // namespace platform
