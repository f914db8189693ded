// Win32 backend: UTF-8/UTF-16 conversion by the kernel's code page 65001.
#include "platform/text.h"

#include <climits>

#include "win_include.h"

namespace platform {
namespace {

// The kernel takes int lengths; longer texts are converted in pieces that end on a boundary
// the decoder would not look across anyway.
constexpr std::size_t kMaxPiece = INT_MAX / 4;

std::size_t Utf8PieceEnd(std::string_view text, std::size_t begin) {
  if (text.size() - begin <= kMaxPiece) return text.size();
  std::size_t end = begin + kMaxPiece;
  // Back up over at most three continuation bytes so that a sequence stays whole.
  for (int i = 0; i < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return end;
}

std::size_t Utf16PieceEnd(std::u16string_view text, std::size_t begin) {
  if (text.size() - begin <= kMaxPiece) return text.size();
  std::size_t end = begin + kMaxPiece;
  if (text[end] >= 0xDC00 && text[end] <= 0xDFFF) --end;  // keep a surrogate pair together
  return end;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t begin = 0; begin < utf8.size();) {
    const std::size_t end = Utf8PieceEnd(utf8, begin);
    const int length = static_cast<int>(end - begin);
    // No flags: ill-formed input becomes U+FFFD instead of failing the call.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data() + begin, length, nullptr, 0);
    if (units > 0) {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(units));
      const int written = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data() + begin, length,
                                                win::AsWide(&out[at]), units);
      out.resize(at + static_cast<std::size_t>(written > 0 ? written : 0));
    }
    begin = end;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  for (std::size_t begin = 0; begin < utf16.size();) {
    const std::size_t end = Utf16PieceEnd(utf16, begin);
    const int length = static_cast<int>(end - begin);
    const wchar_t* piece = win::AsWide(utf16.data() + begin);
    // No flags: an unpaired surrogate becomes U+FFFD.
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, piece, length, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(bytes));
      const int written =
          ::WideCharToMultiByte(CP_UTF8, 0, piece, length, &out[at], bytes, nullptr, nullptr);
      out.resize(at + static_cast<std::size_t>(written > 0 ? written : 0));
    }
    begin = end;
  }
  return out;
}

}  // namespace platform
