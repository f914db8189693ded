// Conversions, the date and time stamp of moved-aside files, path edits and the existence test
// shared by the log targets and the Logger.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace ivra {

// out := the UTF-8 form of the zero-terminated text in `in` (up to its first NUL); unpaired
// surrogates become U+FFFD. False (out unchanged) when the conversion fails.
bool WideToUtf8(const std::u16string& in, std::string& out);
// out := the UTF-16 form of the zero-terminated text in `in`; malformed UTF-8 becomes U+FFFD.
// An empty input gives an empty output and true.
bool Utf8ToWide(const std::string& in, std::u16string& out);
// Pointer forms of the same: null converts as the empty text.
bool WideToUtf8(const char16_t* in, std::string& out);
bool Utf8ToWide(const char* in, std::u16string& out);

// out := the current local date and time as "M-d-yyyy HH-mm-ss" (24-hour clock, no locale).
bool DateTimeStamp(std::u16string& out);
// The same composed from a given calendar time; false (out unchanged) when a field is out of range.
bool DateTimeStampFrom(const platform::CivilTime& time, std::u16string& out);

// True when a file or a folder of that path exists.
bool FileExists(const std::u16string& path);

// In-place path edits with the shell's rules; every result must fit 259 units. An edit that fails
// (or a path of 260 units or more) leaves the path unchanged and returns false.
bool AppendPath(std::u16string& path, std::u16string_view component);
bool RemoveExtension(std::u16string& path);
bool AddExtension(std::u16string& path, std::u16string_view extension);
bool RenameExtension(std::u16string& path, std::u16string_view extension);
bool RemoveFileSpec(std::u16string& path);

// out := the text from the last '.' of the whole path to its end, the dot included (a dot in a
// folder name counts when the file name has none). False (out unchanged) when there is no dot.
bool GetExtension(std::u16string_view path, std::u16string& out);

}  // namespace ivra
