// POSIX backend, shared between its files: the identity of an open file.
#pragma once

#include <sys/stat.h>

#include "platform/file.h"

namespace platform {

// Device, inode and birth of the file open at `fd`, whose fstat is `st`.
FileIdentity IdentityOf(int fd, const struct stat& st) noexcept;

}  // namespace platform
