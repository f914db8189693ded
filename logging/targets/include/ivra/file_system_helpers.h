/// @file
/// Conversions, the date and time stamp of moved-aside files, path edits and the existence test
/// shared by the log targets and the Logger.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

/// The logging library: loggers (Logger), the registry that ties them to log targets by name
/// (LogTargetRegistry) and the file target (LogTargetDefault). Link `OrvaneLumo::ivra_logger`.
namespace ivra {

/// out := the UTF-8 form of the zero-terminated text in `in` (up to its first NUL); unpaired
/// surrogates become U+FFFD. False (out unchanged) when the conversion fails.
bool WideToUtf8(const std::u16string& in, std::string& out);
/// out := the UTF-16 form of the zero-terminated text in `in`; malformed UTF-8 becomes U+FFFD.
/// An empty input gives an empty output and true.
bool Utf8ToWide(const std::string& in, std::u16string& out);
/// Pointer form of WideToUtf8(): null converts as the empty text.
bool WideToUtf8(const char16_t* in, std::string& out);
/// Pointer form of Utf8ToWide(): null converts as the empty text.
bool Utf8ToWide(const char* in, std::u16string& out);

/// out := the current local date and time as "M-d-yyyy HH-mm-ss" (24-hour clock, no locale).
bool DateTimeStamp(std::u16string& out);
/// The same composed from a given calendar time; false (out unchanged) when a field is out of range.
bool DateTimeStampFrom(const platform::CivilTime& time, std::u16string& out);

/// True when a file or a folder of that path exists.
bool FileExists(const std::u16string& path);

/// @name Path edits
/// In-place edits with the rules of the Windows shell's path functions, for the platform's
/// separator (`\` on Windows, `/` on POSIX). Every result must fit 259 units; an edit that fails
/// (or a path of 260 units or more) leaves the path unchanged and returns false.
//@{
/// Joins `component` to the path with exactly one separator (PathAppendW).
bool AppendPath(std::u16string& path, std::u16string_view component);
/// Removes the extension of the last component, if any (PathRemoveExtensionW).
bool RemoveExtension(std::u16string& path);
/// Appends `extension` when the last component has none; false when it has one
/// (PathAddExtensionW).
bool AddExtension(std::u16string& path, std::u16string_view extension);
/// Replaces the extension of the last component by `extension`, or appends it
/// (PathRenameExtensionW).
bool RenameExtension(std::u16string& path, std::u16string_view extension);
/// Removes the last component and the separator before it ("/a/b" to "/a", "/a" to "/"); false
/// when there is nothing to remove (PathRemoveFileSpecW).
bool RemoveFileSpec(std::u16string& path);
//@}

/// out := the text from the last '.' of the whole path to its end, the dot included (a dot in a
/// folder name counts when the file name has none). False (out unchanged) when there is no dot.
bool GetExtension(std::u16string_view path, std::u16string& out);

}  // namespace ivra
