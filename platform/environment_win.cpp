// Win32 backend: environment variables, kept alike in the kernel's block and the C run-time's.
#include "platform/environment.h"

#include <stdlib.h>

#include "platform/text.h"
#include "win_include.h"

namespace platform {
namespace {

bool ValidName(const std::u16string& name) {
  return !name.empty() && name.find(u'=') == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos;
}

}  // namespace

bool GetEnv(const std::string& name, std::string& value) {
  const std::u16string wide_name = Utf8ToUtf16(name);
  if (!ValidName(wide_name)) return false;
  std::u16string buffer(64, u'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(win::AsWide(wide_name.c_str()),
                                              win::AsWide(&buffer[0]),
                                              static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      // 0 is both "not set" and "set to the empty text".
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value.clear();
      return true;
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      value = Utf16ToUtf8(buffer);
      return true;
    }
    buffer.assign(n, u'\0');  // n is the size needed, terminator included
  }
}

bool SetEnv(const std::string& name, const std::string& value) {
  const std::u16string wide_name = Utf8ToUtf16(name);
  const std::u16string wide_value = Utf8ToUtf16(value);
  if (!ValidName(wide_name) || wide_value.find(u'\0') != std::u16string::npos) return false;
  // The C run-time keeps its own copy (read by getenv and _tzset); _wputenv updates both it and
  // the kernel's block, but "NAME=" removes the variable there, so the kernel's block is set again
  // afterwards and an empty value stays set for children.
  const std::u16string assignment = wide_name + u'=' + wide_value;
  if (_wputenv(win::AsWide(assignment.c_str())) != 0) return false;
  return ::SetEnvironmentVariableW(win::AsWide(wide_name.c_str()),
                                   win::AsWide(wide_value.c_str())) != FALSE;
}

bool UnsetEnv(const std::string& name) {
  const std::u16string wide_name = Utf8ToUtf16(name);
  if (!ValidName(wide_name)) return false;
  const std::u16string assignment = wide_name + u'=';
  if (_wputenv(win::AsWide(assignment.c_str())) != 0) return false;
  if (::SetEnvironmentVariableW(win::AsWide(wide_name.c_str()), nullptr) == FALSE) {
    return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
  }
  return true;
}

}  // namespace platform
