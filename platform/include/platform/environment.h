// Reading and setting the process's environment variables (UTF-8 names and values).
#pragma once

#include <string>

namespace platform {

// False when the variable is not set.
bool GetEnv(const std::string& name, std::string& value);
// Sets (or, with unset, removes) a variable of this process; children inherit it.
bool SetEnv(const std::string& name, const std::string& value);
bool UnsetEnv(const std::string& name);

}  // namespace platform
