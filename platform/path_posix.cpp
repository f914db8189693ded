// POSIX: paths use '/'.
#include "platform/path.h"

namespace platform {

PathStyle NativePathStyle() noexcept { return PathStyle::kPosix; }

}  // namespace platform
