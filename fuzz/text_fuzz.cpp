// Fuzzes the UTF-8/UTF-16 conversions: the platform's, the logging library's zero-terminated
// forms and the line buffer's own converter. Nothing may crash; valid text must survive a round
// trip exactly; every output must be well-formed; the three converters must agree.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "ivra/file_system_helpers.h"
#include "ivra/line_format.h"
#include "platform/text.h"

namespace {

void CheckNarrow(const std::string& s) {
  const std::u16string wide = platform::Utf8ToUtf16(s);
  FUZZ_CHECK(fuzz::IsValidUtf16(wide));
  const std::string back = platform::Utf16ToUtf8(wide);
  FUZZ_CHECK(fuzz::IsValidUtf8(back));
  if (fuzz::IsValidUtf8(s)) FUZZ_CHECK(back == s);
  // Converting the repaired text again changes nothing.
  FUZZ_CHECK(platform::Utf8ToUtf16(back) == wide);

  // The line buffer converts as it appends, and must give what the platform gives.
  ivra::LineBuffer line16(ivra::kEncodingUtf16);
  line16.AppendUtf8(s);
  FUZZ_CHECK(line16.bytes() == fuzz::Utf16LeBytes(wide));
  ivra::LineBuffer line8(ivra::kEncodingUtf8);
  line8.AppendUtf8(s);
  FUZZ_CHECK(line8.bytes() == back);

  // The library's forms stop at the first NUL and never fail.
  std::u16string lib;
  FUZZ_CHECK(ivra::Utf8ToWide(s, lib));
  FUZZ_CHECK(lib == platform::Utf8ToUtf16(std::string(s.c_str())));
  std::u16string fromPointer;
  FUZZ_CHECK(ivra::Utf8ToWide(s.c_str(), fromPointer));
  FUZZ_CHECK(fromPointer == lib);
}

void CheckWide(const std::u16string& s) {
  const std::string narrow = platform::Utf16ToUtf8(s);
  FUZZ_CHECK(fuzz::IsValidUtf8(narrow));
  const std::u16string back = platform::Utf8ToUtf16(narrow);
  FUZZ_CHECK(fuzz::IsValidUtf16(back));
  if (fuzz::IsValidUtf16(s)) FUZZ_CHECK(back == s);
  FUZZ_CHECK(platform::Utf16ToUtf8(back) == narrow);

  ivra::LineBuffer line8(ivra::kEncodingUtf8);
  line8.AppendWide(s);
  FUZZ_CHECK(line8.bytes() == narrow);
  // A UTF-16 line carries the units as they are, unpaired surrogates included.
  ivra::LineBuffer line16(ivra::kEncodingUtf16);
  line16.AppendWide(s);
  FUZZ_CHECK(line16.bytes() == fuzz::Utf16LeBytes(s));

  std::string lib;
  FUZZ_CHECK(ivra::WideToUtf8(s, lib));
  const std::u16string upToNul(s.c_str());
  FUZZ_CHECK(lib == platform::Utf16ToUtf8(upToNul));
  std::string fromPointer;
  FUZZ_CHECK(ivra::WideToUtf8(s.c_str(), fromPointer));
  FUZZ_CHECK(fromPointer == lib);
  FUZZ_CHECK(platform::Utf16Length(s.c_str()) == upToNul.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same bytes read both ways: as UTF-8, and as UTF-16 little-endian units.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckNarrow(bytes);
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  CheckWide(units);
  return 0;
}
