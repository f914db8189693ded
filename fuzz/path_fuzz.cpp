// Fuzzes the in-place path edits, in both separator styles, through the platform functions and
// the logging library's wrappers: a result that grows never exceeds 259 units, a failed edit
// leaves the path unchanged, and each edit does what its name says.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "ivra/file_system_helpers.h"
#include "platform/path.h"

namespace {

constexpr std::size_t kMaxText = platform::kMaxPath - 1;

// Paths are made of the characters the rules care about; a byte of 0xE0 or more stands for a run
// of letters, so that inputs reach the length limit.
std::u16string DecodePath(fuzz::Input& in) {
  static const char16_t kAlphabet[] = {u'\\', u'/', u':', u'.', u' ', u'a', u'b', u'C',
                                      u'x',  u'.', u'\\', u'/', 0x00E9, 0xD800, 0xDC00, u'1'};
  std::u16string path;
  std::size_t n = in.Byte();
  // A little beyond the limit is enough to test it.
  for (std::size_t i = 0; i < n && !in.empty() && path.size() < 2 * platform::kMaxPath; ++i) {
    std::uint8_t b = in.Byte();
    if (b >= 0xE0) {
      path.append(static_cast<std::size_t>(b - 0xE0) * 16 + 1, u'n');
    } else {
      path.push_back(kAlphabet[b % (sizeof kAlphabet / sizeof kAlphabet[0])]);
    }
  }
  return path;
}

bool StartsWith(const std::u16string& s, const std::u16string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool IsSep(char16_t c, platform::PathStyle style) { return c == platform::PathSeparator(style); }

void CheckPlatform(const std::u16string& path, const std::u16string& more,
                   platform::PathStyle style) {
  {
    std::u16string p = path;
    if (platform::PathAppend(p, more, style)) {
      FUZZ_CHECK(p.size() <= kMaxText);
      std::u16string tail = more;
      while (!tail.empty() && IsSep(tail.front(), style)) tail.erase(0, 1);
      FUZZ_CHECK(p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0);
    } else {
      FUZZ_CHECK(p == path);
    }
  }
  const std::size_t dot = platform::PathFindExtension(path, style);
  FUZZ_CHECK(dot <= path.size());
  if (dot < path.size()) {
    FUZZ_CHECK(path[dot] == u'.');
    for (std::size_t i = dot + 1; i < path.size(); ++i) {
      FUZZ_CHECK(!IsSep(path[i], style) && path[i] != u' ');
    }
  }
  {
    std::u16string p = path;
    FUZZ_CHECK(platform::PathRemoveExtension(p, style));
    FUZZ_CHECK(p == path.substr(0, dot));
  }
  {
    std::u16string p = path;
    if (platform::PathAddExtension(p, more, style)) {
      FUZZ_CHECK(p == path + more);
      FUZZ_CHECK(more.empty() || p.size() <= kMaxText);
    } else {
      FUZZ_CHECK(p == path);
    }
  }
  {
    std::u16string p = path;
    if (platform::PathRenameExtension(p, more, style)) {
      FUZZ_CHECK(p == path.substr(0, dot) + more);
      FUZZ_CHECK(p.size() <= kMaxText);
    } else {
      FUZZ_CHECK(p == path);
    }
  }
  {
    std::u16string p = path;
    if (platform::PathRemoveFileSpec(p, style)) {
      FUZZ_CHECK(p.size() < path.size() && StartsWith(path, p));
    } else {
      FUZZ_CHECK(p == path);
    }
  }
  {
    std::u16string_view name = platform::PathFindFileName(path, style);
    FUZZ_CHECK(name.size() <= path.size());
    FUZZ_CHECK(name == std::u16string_view(path).substr(path.size() - name.size()));
  }
  {
    bool bare = true;
    for (char16_t c : path) bare = bare && !IsSep(c, style) && c != u':';
    FUZZ_CHECK(platform::PathIsFileSpec(path, style) == bare);
  }
}

// The library's wrappers work in a buffer of 260 units: longer paths are refused unchanged.
void CheckLibrary(const std::u16string& path, const std::u16string& more) {
  const bool fits = path.size() <= kMaxText;
  using Edit = bool (*)(std::u16string&, const std::u16string&);
  const Edit edits[] = {
      [](std::u16string& p, const std::u16string& m) { return ivra::AppendPath(p, m); },
      [](std::u16string& p, const std::u16string& m) { return ivra::AddExtension(p, m); },
      [](std::u16string& p, const std::u16string& m) { return ivra::RenameExtension(p, m); },
      [](std::u16string& p, const std::u16string&) { return ivra::RemoveExtension(p); },
      [](std::u16string& p, const std::u16string&) { return ivra::RemoveFileSpec(p); },
  };
  for (Edit edit : edits) {
    std::u16string p = path;
    if (edit(p, more)) {
      FUZZ_CHECK(fits);
      FUZZ_CHECK(p.size() <= kMaxText);
    } else {
      FUZZ_CHECK(p == path);
    }
  }
  std::u16string ext = u"unchanged";
  const std::size_t lastDot = path.rfind(u'.');
  if (ivra::GetExtension(path, ext)) {
    FUZZ_CHECK(lastDot != std::u16string::npos && ext == path.substr(lastDot));
  } else {
    FUZZ_CHECK(lastDot == std::u16string::npos && ext == u"unchanged");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::u16string path = DecodePath(in);
  const std::u16string more = DecodePath(in);
  CheckPlatform(path, more, platform::PathStyle::kWindows);
  CheckPlatform(path, more, platform::PathStyle::kPosix);
  CheckLibrary(path, more);
  return 0;
}
