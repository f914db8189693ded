// Path and text utilities of the invoker: UTF-8/UTF-16 conversion, the temporary and Common Files
// folders, existence test, folder creation, bounded formatting, copying and appending.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/printf_format.h"

namespace invoker {

// Size of every path buffer of the invoker, terminator included (the platform's path limit).
constexpr std::size_t kPathBufferSize = 260;

// Results of copyBounded and appendBounded (the platform's safe-string codes).
constexpr std::uint32_t kResultOk = 0;
constexpr std::uint32_t kInsufficientBuffer = 0x8007007A;
constexpr std::uint32_t kInvalidParameter = 0x80070057;

// UTF-8 to UTF-16 in a new zero-filled buffer of exactly the size needed, terminator included;
// malformed input is replaced (U+FFFD), not refused. Null for a null text or when the buffer
// cannot be allocated. The caller frees the result with std::free.
char16_t* toWideFromUtf8(const char* text);

// UTF-16 to UTF-8, as toWideFromUtf8 (an unpaired surrogate becomes U+FFFD).
char* toUtf8FromWide(const char16_t* text);

// The user's temporary folder in UTF-8, without a trailing separator, copied into `buffer`
// (kPathBufferSize bytes) and cut at 259 bytes if longer. Returns `buffer`, or null when the
// platform gives no folder (the buffer is then left untouched).
char* getTempFolder(char* buffer);

// The shared Common Files folder in UTF-8 (created by the platform when missing), copied into
// `buffer` (kPathBufferSize bytes). Returns `buffer`, or null when the folder cannot be obtained or
// does not fit in 259 bytes; in the latter case the buffer holds the cut text.
char* getCommonFilesFolder(char* buffer);

// True when a file or folder of that UTF-8 name exists (the run-time library's test: false with
// errno set, ENOENT for a missing name). A path that cannot be converted counts as not existing.
bool pathExists(const char* path);

// Creates the one folder named by the UTF-8 path; its parent must exist. 0 on success, -1 on
// failure (errno set; EINVAL when the path cannot be converted).
int makeDirectory(const char* path);

// printf-style formatting into `buffer` of `size` bytes: at most size - 1 bytes and always a
// terminator. Returns the bytes written, or -1 when the text was cut or formatting failed.
OL_PRINTF_FORMAT(3, 0)
int formatBounded(char* buffer, std::size_t size, OL_FORMAT_STRING const char* format,
                  va_list args);

// Copies `source` into `destination` of `size` characters (bytes). 0 when it fit; when it did not,
// the destination holds the first size - 1 bytes and a terminator and the result is
// kInsufficientBuffer. kInvalidParameter (nothing written) for a size of 0 or a null pointer.
std::uint32_t copyBounded(char* destination, std::size_t size, const char* source);

// Appends `source` to the text in `destination` of `size` characters, with copyBounded's rules for
// the room that is left. kInvalidParameter, and nothing changed, when the destination holds no
// terminator within its size.
std::uint32_t appendBounded(char* destination, std::size_t size, const char* source);

}  // namespace invoker
