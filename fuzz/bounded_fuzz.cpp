// Fuzzes the invoker's bounded text operations in buffers of exactly the size they are told (so
// that AddressSanitizer sees any write past the end): copyBounded, appendBounded, formatBounded,
// and the conversions that hand out buffers to be freed by the caller.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "path_text_utils.h"
#include "platform/text.h"

namespace {

// A text without NUL, to be passed as a zero-terminated source.
std::string Text(fuzz::Input& in) {
  std::string s = in.Bytes();
  for (char& c : s) {
    if (c == '\0') c = 'z';
  }
  return s;
}

int Format(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = invoker::formatBounded(buffer, size, format, args);
  va_end(args);
  return r;
}

void CheckCopy(fuzz::Input& in) {
  const std::size_t size = in.Byte();
  const std::string source = Text(in);
  std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
  std::memset(buffer.get(), 'Q', size == 0 ? 1 : size);
  const std::uint32_t r = invoker::copyBounded(buffer.get(), size, source.c_str());
  if (size == 0) {
    FUZZ_CHECK(r == invoker::kInvalidParameter && buffer[0] == 'Q');
    return;
  }
  if (source.size() < size) {
    FUZZ_CHECK(r == invoker::kResultOk && buffer.get() == source);
  } else {
    FUZZ_CHECK(r == invoker::kInsufficientBuffer);
    FUZZ_CHECK(std::string(buffer.get()) == source.substr(0, size - 1));
  }
  FUZZ_CHECK(invoker::copyBounded(nullptr, size, source.c_str()) == invoker::kInvalidParameter);
  FUZZ_CHECK(invoker::copyBounded(buffer.get(), size, nullptr) == invoker::kInvalidParameter);
}

void CheckAppend(fuzz::Input& in) {
  const std::size_t size = 1 + in.Byte();
  // The destination's bytes come from the input: it may hold no terminator at all.
  std::string initial = in.Bytes();
  initial.resize(size, 'P');
  const std::string source = Text(in);
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memcpy(buffer.get(), initial.data(), size);
  const std::uint32_t r = invoker::appendBounded(buffer.get(), size, source.c_str());
  const std::size_t nul = initial.find('\0');
  if (nul == std::string::npos) {
    FUZZ_CHECK(r == invoker::kInvalidParameter);
    FUZZ_CHECK(std::memcmp(buffer.get(), initial.data(), size) == 0);
    return;
  }
  const std::string whole = initial.substr(0, nul) + source;
  if (whole.size() < size) {
    FUZZ_CHECK(r == invoker::kResultOk && buffer.get() == whole);
  } else {
    FUZZ_CHECK(r == invoker::kInsufficientBuffer);
    FUZZ_CHECK(std::string(buffer.get()) == whole.substr(0, size - 1));
  }
}

void CheckFormat(fuzz::Input& in) {
  const std::size_t size = 1 + in.Byte();
  const std::string text = Text(in);
  const int number = static_cast<int>(in.U32());
  // Formats of safe shapes: the conversions take the two values passed, in this order.
  static const char* const kFormats[] = {"%s",        "%d",         "[%s] %d",    "%-40s|%+08d",
                                         "%.5s%x",    "%%n %s %d",  "%s%n",       "%300s",
                                         "%.0s%5d%%", "literal",    "%n",         "%s %o"};
  const char* format = kFormats[in.Byte() % (sizeof kFormats / sizeof kFormats[0])];
  std::unique_ptr<char[]> buffer(new char[size]);
  const int r = Format(buffer.get(), size, format, text.c_str(), number);
  const std::size_t length = std::strlen(buffer.get());
  FUZZ_CHECK(length < size);
  FUZZ_CHECK(r == -1 || static_cast<std::size_t>(r) == length);
  if (std::strstr(format, "%n") != nullptr && std::strstr(format, "%%n") == nullptr) {
    // Never formatted: the format text stands in, cut to fit.
    FUZZ_CHECK(r == -1 && std::string(buffer.get()) == std::string(format).substr(0, size - 1));
  }
}

void CheckConversions(fuzz::Input& in) {
  const std::string narrow = in.Bytes(true);
  char16_t* wide = invoker::toWideFromUtf8(narrow.c_str());
  FUZZ_CHECK(wide != nullptr);
  FUZZ_CHECK(std::u16string(wide) == platform::Utf8ToUtf16(narrow.c_str()));
  char* back = invoker::toUtf8FromWide(wide);
  FUZZ_CHECK(back != nullptr);
  if (fuzz::IsValidUtf8(narrow.c_str())) FUZZ_CHECK(std::strcmp(back, narrow.c_str()) == 0);
  std::free(back);
  std::free(wide);
  FUZZ_CHECK(invoker::toWideFromUtf8(nullptr) == nullptr);
  FUZZ_CHECK(invoker::toUtf8FromWide(nullptr) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  while (!in.empty()) {
    switch (in.Byte() % 4) {
      case 0: CheckCopy(in); break;
      case 1: CheckAppend(in); break;
      case 2: CheckFormat(in); break;
      default: CheckConversions(in); break;
    }
  }
  return 0;
}
