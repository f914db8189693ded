// The line every row of the benchmark writes, and the check of a written file.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The component and message of every line: with the time stamp, level and thread fields the
// line is about 150 bytes, the size of a typical invoker line.
extern const char kSourceName[];
extern const char16_t kSourceNameWide[];
extern const char kMessage[];

// The line the floor row writes: our line layout with a fixed time stamp and `thread` as thread
// identifier, followed by CR LF.
std::string FloorLine(std::uint32_t thread);

// Checks a log file written by one cell: an optional UTF-8 byte order mark, then exactly
// `expected_lines` lines, each ended by CR LF, none torn: each starts with a whole time stamp,
// holds exactly nine field separators and ends with the message, which it holds once. On failure
// `error` says what was found first. `writer_changes` gets the number of lines whose thread id
// differs from the line's before: with a lock between the writers, how often it changed hands.
bool CheckLogFile(const std::string& path, std::uint64_t expected_lines, std::string* error,
                  std::uint64_t* bytes = nullptr, std::uint64_t* writer_changes = nullptr);

}  // namespace bench
