// Conversions, the date and time stamp, path edits and the existence test of the log targets.
#include "ivra/file_system_helpers.h"

#include <cstdio>

#include "platform/folders.h"
#include "platform/path.h"
#include "platform/text.h"

namespace ivra {

namespace {

// The text up to the first NUL: the conversions work on zero-terminated text.
template <typename Char>
std::basic_string_view<Char> UpToNul(const std::basic_string<Char>& text) {
  // Stops at the first NUL, so "ab\0cd" converts as "ab"; without one the whole string is used.
  std::size_t end = text.find(Char(0));
  return std::basic_string_view<Char>(text.data(), end == text.npos ? text.size() : end);
}

// Tests the path before the edit, so a path already at or above the limit is refused without
// calling the platform function.
bool FitsPathBuffer(const std::u16string& path) { return path.size() < platform::kMaxPath; }

}  // namespace

bool WideToUtf8(const std::u16string& in, std::string& out) {
  // Returns true whatever the platform conversion produces.
  out = platform::Utf16ToUtf8(UpToNul(in));
  return true;
}

bool Utf8ToWide(const std::string& in, std::u16string& out) {
  out = platform::Utf8ToUtf16(UpToNul(in));
  return true;
}

bool WideToUtf8(const char16_t* in, std::string& out) {
  if (in == nullptr) {
    out.clear();
    return true;
  }
  // The pointer form takes its length from Utf16Length rather than from a string object.
  out = platform::Utf16ToUtf8(std::u16string_view(in, platform::Utf16Length(in)));
  return true;
}

bool Utf8ToWide(const char* in, std::u16string& out) {
  if (in == nullptr) {
    out.clear();
    return true;
  }
  out = platform::Utf8ToUtf16(std::string_view(in));
  return true;
}

bool DateTimeStamp(std::u16string& out) {
  platform::CivilTime now;
  platform::LocalNow(now);
  return DateTimeStampFrom(now, out);
}

bool DateTimeStampFrom(const platform::CivilTime& time, std::u16string& out) {
  // "M-d-yyyy HH-mm-ss": the numeric forms need no locale.
  if (time.year < 0 || time.year > 9999 || time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > 31 || time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 ||
      time.second < 0 || time.second > 60) {
    // The second may reach 60 to allow a leap second; any field out of range leaves out untouched.
    return false;
  }
  char text[32];
  // With every field in range the text is at most 19 characters, e.g. hour 9, minute 5, second 0
  // gives "09-05-00", well inside the 32-byte buffer.
  int n = std::snprintf(text, sizeof text, "%d-%d-%04d %02d-%02d-%02d", time.month, time.day,
                        time.year, time.hour, time.minute, time.second);
  // A negative or zero count means a formatting error, and a count of 32 or more would mean
  // truncation; both leave out unchanged.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return false;
  // Each ASCII byte is widened to one char16_t.
  out.assign(text, text + n);
  return true;
}

bool FileExists(const std::u16string& path) { return platform::PathExists(path); }

bool AppendPath(std::u16string& path, std::u16string_view component) {
  return FitsPathBuffer(path) && platform::PathAppend(path, component);
}

bool RemoveExtension(std::u16string& path) {
  return FitsPathBuffer(path) && platform::PathRemoveExtension(path);
}

bool AddExtension(std::u16string& path, std::u16string_view extension) {
  return FitsPathBuffer(path) && platform::PathAddExtension(path, extension);
}

bool RenameExtension(std::u16string& path, std::u16string_view extension) {
  return FitsPathBuffer(path) && platform::PathRenameExtension(path, extension);
}

bool RemoveFileSpec(std::u16string& path) {
  return FitsPathBuffer(path) && platform::PathRemoveFileSpec(path);
}

bool GetExtension(std::u16string_view path, std::u16string& out) {
  // Searches the whole path, so "a.b/c" yields ".b/c".
  std::size_t dot = path.rfind(u'.');
  if (dot == path.npos) return false;
  out.assign(path.substr(dot));
  return true;
}

}  // namespace ivra
