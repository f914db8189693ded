// In-place edits of paths with the rules of the Windows shell's path functions (PathAppendW and
// friends), for either separator: '\' on Windows, '/' on POSIX. Pure functions, tested alike on
// both platforms. Every result must fit kMaxPath units with its terminator (259 units of text);
// an edit that fails leaves the path unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr std::size_t kMaxPath = 260;  // the platform's path limit, terminator included

enum class PathStyle {
  kWindows,  // separator '\'; a drive "X:" roots a path
  kPosix,    // separator '/'
};

PathStyle NativePathStyle() noexcept;
char16_t PathSeparator(PathStyle style = NativePathStyle()) noexcept;
char PathSeparatorNarrow(PathStyle style = NativePathStyle()) noexcept;

// PathAppendW: joins path and more with exactly one separator (leading separators of more are
// skipped). False when either is too long or the result would not fit.
bool PathAppend(std::u16string& path, std::u16string_view more,
                PathStyle style = NativePathStyle());

// PathFindExtensionW: index of the '.' that starts the extension of the last component, or
// path.size() when it has none. A dot followed later by a blank or a separator starts none.
std::size_t PathFindExtension(std::u16string_view path, PathStyle style = NativePathStyle());

// PathRemoveExtensionW: removes the extension of the last component, if any. Always true.
bool PathRemoveExtension(std::u16string& path, PathStyle style = NativePathStyle());

// PathAddExtensionW: appends ext when the last component has no extension. False when it has one
// already or the result would not fit. An empty ext leaves the path unchanged and gives true.
bool PathAddExtension(std::u16string& path, std::u16string_view ext,
                      PathStyle style = NativePathStyle());

// PathRenameExtensionW: replaces the extension of the last component by ext, or appends ext when
// it has none. False when the result would not fit.
bool PathRenameExtension(std::u16string& path, std::u16string_view ext,
                         PathStyle style = NativePathStyle());

// PathRemoveFileSpecW: removes the last component and the separator before it ("C:\Temp\a" ->
// "C:\Temp", "C:\a" -> "C:\", "/a" -> "/", "a" -> ""). False when nothing was removed ("C:\", "/",
// "").
bool PathRemoveFileSpec(std::u16string& path, PathStyle style = NativePathStyle());

// PathFindFileNameW: the last component ("C:\Temp\" gives "Temp\"; Windows also splits at ':').
std::u16string_view PathFindFileName(std::u16string_view path,
                                     PathStyle style = NativePathStyle());

// PathIsFileSpecW: true when the text holds neither a separator nor a colon.
bool PathIsFileSpec(std::u16string_view path, PathStyle style = NativePathStyle());

}  // namespace platform
