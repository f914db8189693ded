// Path and text utilities of the invoker, on top of the platform layer.
#include "path_text_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/folders.h"
#include "platform/path.h"
#include "platform/text.h"

namespace invoker {

namespace {

// A new zero-filled buffer of count units holding `text` and its terminator; null when the
// allocation fails.
template <typename Unit>
Unit* NewTextBuffer(const std::basic_string<Unit>& text) {
  // The count includes the terminator; calloc zero-fills, so copying only text.size() units leaves
  // the last unit as the terminator. For example, "abc" gives 4 units, the fourth staying 0.
  const std::size_t count = text.size() + 1;
  auto* buffer = static_cast<Unit*>(std::calloc(count, sizeof(Unit)));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, text.data(), text.size() * sizeof(Unit));
  return buffer;
}

}  // namespace

char16_t* toWideFromUtf8(const char* text) {
  if (text == nullptr) return nullptr;
  // Building the std::string from a char pointer stops at the first NUL, so only the text up to it
  // is converted.
  return NewTextBuffer(platform::Utf8ToUtf16(text));
}

char* toUtf8FromWide(const char16_t* text) {
  if (text == nullptr) return nullptr;
  return NewTextBuffer(platform::Utf16ToUtf8(
      std::u16string_view(text, platform::Utf16Length(text))));
}

char* getTempFolder(char* buffer) {
  if (buffer == nullptr) return nullptr;
  std::u16string folder;
  // A folder of kMaxPath or more UTF-16 units is refused before conversion, and the buffer is left
  // untouched.
  if (!platform::GetTempFolder(folder) || folder.size() >= platform::kMaxPath) return nullptr;
  char* text = toUtf8FromWide(folder.c_str());
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  // Only one trailing separator is dropped, e.g. "/tmp/" becomes "/tmp".
  if (length > 0 && text[length - 1] == platform::PathSeparatorNarrow()) text[length - 1] = '\0';
  // A longer folder is cut at 259 bytes on purpose; callers notice when they append to it.
  copyBounded(buffer, kPathBufferSize, text);
  std::free(text);
  return buffer;
}

char* getCommonFilesFolder(char* buffer) {
  if (buffer == nullptr) return nullptr;
  std::u16string folder;
  if (!platform::GetCommonFilesFolder(folder) || folder.size() >= platform::kMaxPath) {
    return nullptr;
  }
  char* text = toUtf8FromWide(folder.c_str());
  if (text == nullptr) return nullptr;
  const std::uint32_t copied = copyBounded(buffer, kPathBufferSize, text);
  std::free(text);
  // Unlike getTempFolder, a cut copy yields null, so callers never build on a truncated folder.
  return copied == kResultOk ? buffer : nullptr;
}

bool pathExists(const char* path) {
  char16_t* wide = toWideFromUtf8(path);
  if (wide == nullptr) return false;
  const bool exists = platform::PathAccessExists(wide);
  std::free(wide);
  return exists;
}

int makeDirectory(const char* path) {
  char16_t* wide = toWideFromUtf8(path);
  if (wide == nullptr) {
    // No platform call ran, so errno is set here to report the failed conversion.
    errno = EINVAL;
    return -1;
  }
  const bool made = platform::MakeDirectory(wide);
  std::free(wide);
  return made ? 0 : -1;
}

int formatBounded(char* buffer, std::size_t size, const char* format, va_list args) {
  return platform::FormatNarrowV(buffer, size, format, args);
}

std::uint32_t copyBounded(char* destination, std::size_t size, const char* source) {
  if (destination == nullptr || source == nullptr || size == 0) return kInvalidParameter;
  std::size_t room = size;
  char* out = destination;
  while (room > 0 && *source != '\0') {
    *out++ = *source++;
    --room;
  }
  // Room runs out whenever the source has size or more characters. With size 4, "abc" fits with
  // its terminator; "abcd" fills all 4 bytes and becomes "abc" with kInsufficientBuffer.
  if (room == 0) {
    // The room ran out first: the terminator takes the place of the last copied character.
    out[-1] = '\0';
    return kInsufficientBuffer;
  }
  *out = '\0';
  return kResultOk;
}

std::uint32_t appendBounded(char* destination, std::size_t size, const char* source) {
  if (destination == nullptr || source == nullptr || size == 0) return kInvalidParameter;
  // memchr is bounded by size, so a buffer without a terminator is never read past its end.
  const void* end = std::memchr(destination, '\0', size);
  if (end == nullptr) return kInvalidParameter;
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - destination);
  // Only the room after the existing text is passed on. With size 260 and length 250, 10 bytes
  // remain, so 9 source bytes fit.
  return copyBounded(destination + length, size - length, source);
}

}  // namespace invoker
