// Win32 backend: the native path style (backslash, drive letters).
#include "platform/path.h"

namespace platform {

PathStyle NativePathStyle() noexcept { return PathStyle::kWindows; }

}  // namespace platform
