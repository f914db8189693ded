// The line every row of the benchmark writes, and the check of a written file.
#include "bench_line.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace bench {

const char kSourceName[] = "OrvaneLumoInvokerUtilityHelper";
const char16_t kSourceNameWide[] = u"OrvaneLumoInvokerUtilityHelper";
const char kMessage[] = "OrvaneLumoInvokerUtility : inside getLatestLumoApplication";

std::string FloorLine(std::uint32_t thread) {
  std::string line = "12/14/24 14:05:09:007 | [ERROR] |  |  |  | ";
  line += kSourceName;
  line += " |  |  | " + std::to_string(thread) + " | ";
  line += kMessage;
  line += "\r\n";
  return line;
}

namespace {

// "MM/dd/yy HH:mm:ss:mmm | " at the start of the line: every row writes this stamp.
bool StampAt(std::string_view line) {
  static const char kShape[] = "00/00/00 00:00:00:000 | ";
  if (line.size() < sizeof kShape - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

// Occurrences of the field separator: nine in every whole line, none in the message.
int Separators(std::string_view line) {
  int count = 0;
  for (std::size_t at = line.find(" | "); at != std::string_view::npos;
       at = line.find(" | ", at + 3)) {
    ++count;
  }
  return count;
}

// The thread id field of a whole line: between its eighth and ninth separator.
std::string_view ThreadField(std::string_view line) {
  std::size_t at = 0;
  for (int i = 0; i < 8; ++i) at = line.find(" | ", at) + 3;
  return line.substr(at, line.find(" | ", at) - at);
}

}  // namespace

bool CheckLogFile(const std::string& path, std::uint64_t expected_lines, std::string* error,
                  std::uint64_t* bytes, std::uint64_t* writer_changes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "file missing";
    return false;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes) *bytes = data.size();
  std::size_t pos = 0;
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  const std::size_t message_size = std::strlen(kMessage);
  std::uint64_t count = 0;
  std::uint64_t changes = 0;
  std::string_view last_writer;
  while (pos < data.size()) {
    const std::size_t end = data.find("\r\n", pos);
    if (end == std::string::npos) {
      *error = "line " + std::to_string(count + 1) + " has no CR LF";
      return false;
    }
    const std::string_view line(data.data() + pos, end - pos);
    const std::size_t first = line.find(kMessage);
    const bool whole = line.size() <= 200 && StampAt(line) && Separators(line) == 9 &&
                       first != std::string_view::npos && first + message_size == line.size() &&
                       line.find('\n') == std::string_view::npos &&
                       line.find('\r') == std::string_view::npos;
    if (!whole) {
      *error = "torn line " + std::to_string(count + 1) + ": \"" +
               std::string(line.substr(0, 220)) + "\"";
      return false;
    }
    const std::string_view writer = ThreadField(line);
    if (count > 0 && writer != last_writer) ++changes;
    last_writer = writer;
    ++count;
    pos = end + 2;
  }
  if (writer_changes) *writer_changes = changes;
  if (count != expected_lines) {
    *error = std::to_string(count) + " lines, expected " + std::to_string(expected_lines);
    return false;
  }
  return true;
}

}  // namespace bench
