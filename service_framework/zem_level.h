// The lowest level a logging service writes: level numbers, the process default from the
// environment, and the threshold a service gives its file target.
#pragma once

#include <climits>

namespace zem_internal {

// The variable that sets the lowest level every service of the process writes, unless
// ZEMLoggingServiceSetLevel() sets a service's own. Read when a file logger is attached.
inline constexpr char kLevelVariable[] = "ZEM_LOG_LEVEL";

// The LogLevel of a ZEMLogMessage() level: 1 and 2 error (50), 3 warning (40), 5 debug (20),
// every other number informational (30).
inline int LogLevelOfMessage(int level) noexcept {
  switch (level) {
    case 1:
    case 2:
      return 50;
    case 3:
      return 40;
    case 5:
      return 20;
    default:
      return 30;
  }
}

// A service's least level written while it has no logger: above every message.
inline constexpr int kNothingWritten = INT_MAX;

// The target threshold (a LogLevel: entries below it are dropped) that writes the messages of
// ZEMLogMessage() level `level` and the more severe ones:
//   0 everything (0), 1 critical and 2 error (50, both are logged as errors), 3 warning (40),
//   4 informational (30), 5 debug (20).
// -1 for any other number.
int ThresholdOfLevel(int level) noexcept;

// The same for the text of kLevelVariable: one of the numbers 0 to 5, or a name, in any letter
// case: "all" (0), "critical" (1), "error" (2), "warning" or "warn" (3), "info" or "informational"
// (4), "debug" (5). -1 for any other text (blanks, signs and other digits included).
int ThresholdOfLevelText(const char* text) noexcept;

// The threshold of kLevelVariable when it is set and valid, else 0 (everything: the default). An
// invalid value is ignored, as if unset.
int DefaultThreshold();

}  // namespace zem_internal
