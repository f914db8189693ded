// The shell's path rules as pure functions over either separator style.
#include "platform/path.h"

namespace platform {

namespace {

bool IsSep(char16_t c, PathStyle style) {
  return style == PathStyle::kWindows ? c == u'\\' : c == u'/';
}

// Windows also treats '/' and ':' as ends of a component when it looks for the file name.
bool EndsComponent(char16_t c, PathStyle style) {
  return style == PathStyle::kWindows ? (c == u'\\' || c == u'/' || c == u':') : c == u'/';
}

bool HasDrive(std::u16string_view path, PathStyle style) {
  return style == PathStyle::kWindows && path.size() >= 2 && path[1] == u':' &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

// Length of the root that no edit removes: "X:\" or "X:" (Windows), "\\" (UNC), "\" or "/".
std::size_t RootLength(std::u16string_view path, PathStyle style) {
  // The shell keeps a drive root behind the extended-length prefix: "\\?\C:\" stays whole.
  constexpr std::u16string_view kExtended = u"\\\\?\\";
  if (style == PathStyle::kWindows && path.substr(0, kExtended.size()) == kExtended &&
      HasDrive(path.substr(kExtended.size()), style))
    return kExtended.size() + RootLength(path.substr(kExtended.size()), style);
  if (HasDrive(path, style)) return path.size() >= 3 && IsSep(path[2], style) ? 3 : 2;
  if (style == PathStyle::kWindows && path.size() >= 2 && IsSep(path[0], style) &&
      IsSep(path[1], style))
    return 2;
  if (!path.empty() && IsSep(path[0], style)) return 1;
  return 0;
}

bool Fits(std::size_t units) { return units < kMaxPath; }

}  // namespace

char16_t PathSeparator(PathStyle style) noexcept {
  return style == PathStyle::kWindows ? u'\\' : u'/';
}

char PathSeparatorNarrow(PathStyle style) noexcept {
  return style == PathStyle::kWindows ? '\\' : '/';
}

bool PathAppend(std::u16string& path, std::u16string_view more, PathStyle style) {
  if (!Fits(path.size()) || !Fits(more.size())) return false;
  const bool unc = style == PathStyle::kWindows && more.size() >= 2 && IsSep(more[0], style) &&
                   IsSep(more[1], style);
  if (!unc) {
    while (!more.empty() && IsSep(more.front(), style)) more.remove_prefix(1);
  }
  std::u16string result;
  if (unc || HasDrive(more, style) || path.empty()) {
    result.assign(more);
  } else if (more.empty()) {
    result = path;
  } else {
    result = path;
    if (!IsSep(result.back(), style)) result.push_back(PathSeparator(style));
    result.append(more);
  }
  if (!Fits(result.size())) return false;
  path.swap(result);
  return true;
}

std::size_t PathFindExtension(std::u16string_view path, PathStyle style) {
  std::size_t dot = path.size();
  for (std::size_t i = 0; i < path.size(); ++i) {
    char16_t c = path[i];
    if (IsSep(c, style) || c == u' ') {
      dot = path.size();
    } else if (c == u'.') {
      dot = i;
    }
  }
  return dot;
}

bool PathRemoveExtension(std::u16string& path, PathStyle style) {
  path.resize(PathFindExtension(path, style));
  return true;
}

bool PathAddExtension(std::u16string& path, std::u16string_view ext, PathStyle style) {
  if (PathFindExtension(path, style) != path.size()) return false;
  if (!Fits(path.size() + ext.size())) return false;
  path.append(ext);
  return true;
}

bool PathRenameExtension(std::u16string& path, std::u16string_view ext, PathStyle style) {
  std::size_t dot = PathFindExtension(path, style);
  if (!Fits(dot + ext.size())) return false;
  path.resize(dot);
  path.append(ext);
  return true;
}

bool PathRemoveFileSpec(std::u16string& path, PathStyle style) {
  const std::size_t root = RootLength(path, style);
  std::size_t cut = root;
  for (std::size_t i = path.size(); i > root; --i) {
    if (IsSep(path[i - 1], style)) {
      cut = i - 1;
      break;
    }
  }
  if (cut >= path.size()) return false;
  path.resize(cut);
  return true;
}

std::u16string_view PathFindFileName(std::u16string_view path, PathStyle style) {
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const char16_t next = path[i + 1];
    const bool next_is_slash =
        style == PathStyle::kWindows ? (next == u'\\' || next == u'/') : next == u'/';
    if (EndsComponent(path[i], style) && !next_is_slash) {
      start = i + 1;
    }
  }
  return path.substr(start);
}

bool PathIsFileSpec(std::u16string_view path, PathStyle style) {
  for (char16_t c : path) {
    if (IsSep(c, style) || c == u':') return false;
  }
  return true;
}

}  // namespace platform
