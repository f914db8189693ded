// Writers' known lines and the check of a shared log file.
#include "log_check.h"

#include <cstdio>
#include <string_view>

#include "test_support.h"

namespace reliability {

// The padding length depends on id and seq. For example, id 3, seq 5 and stretch 1 give (65 + 21)
// % 72 = 14, so 22 padding letters. The letter is 'a' + 8 = 'i'. With stretch 2 the same line gets
// 22 * 2 + 80 = 124 letters. For id 1000 and seq 0 the padding is 3900 + 7000 % 150 = 4000
// letters.
std::string StressMessage(int id, std::int64_t seq) {
  // Fewer lines, each about as many times as long, when the repetitions are divided (see
  // StressLines): the padding grows by that factor, and by the rest of a line (time stamp,
  // fields, thread: about 80 bytes) once for every line that is left out.
  static const std::size_t stretch = static_cast<std::size_t>(testsupport::RepeatDivisor());
  // Writers from kLongLineIdBase on write lines of about 4 KB: each spans a page of the file.
  const std::size_t length =
      id >= kLongLineIdBase
          ? 3900 + static_cast<std::size_t>((seq * 13 + id * 7) % 150)
          : (8 + static_cast<std::size_t>((seq * 13 + id * 7) % 72)) * stretch + 80 * (stretch - 1);
  // The letter changes with every step of seq, so two neighbouring lines of one writer never share
  // their padding letter.
  const char letter = static_cast<char>('a' + (seq + id) % 26);
  return "w" + std::to_string(id) + " s" + std::to_string(seq) + " " + std::string(length, letter);
}

// Encoding 0 drops a leading UTF-8 mark and keeps the rest as it is. Any other encoding is read as
// UTF-16LE with an optional FF FE mark. On false, `text` is left untouched, because it is only
// cleared after the size check.
bool DecodeLog(const std::string& bytes, int encoding, std::string& text) {
  if (encoding == 0) {
    text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    return true;
  }
  std::size_t start = bytes.compare(0, 2, "\xFF\xFE") == 0 ? 2 : 0;
  if ((bytes.size() - start) % 2 != 0) return false;
  text.clear();
  text.reserve((bytes.size() - start) / 2);
  // The lines are ASCII: a unit above 0x7F is kept as '?', which no check accepts.
  for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
    // Each unit is read low byte first: the bytes 0x41 0x00 give 0x0041, 'A'.
    unsigned unit = static_cast<unsigned char>(bytes[i]) |
                    (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return true;
}

// Works through the bytes line by line from just after the mark. Each line's encoding is judged
// again, so UTF-8 and UTF-16 lines may alternate. Only CR LF-terminated lines are counted. An
// unterminated tail is appended without a line end and ends the loop.
bool DecodeMixedLog(const std::string& bytes, std::string& text, std::int64_t* utf16Lines,
                    std::int64_t* utf8Lines) {
  std::size_t at;
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
    at = 2;
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    at = 3;
  } else {
    return false;
  }
  std::int64_t wide = 0, narrow = 0;
  text.clear();
  while (at < bytes.size()) {
    // A byte is taken as the start of a wide line only if a following byte exists and it is zero.
    const bool isWide = at + 1 < bytes.size() && bytes[at + 1] == '\0';
    if (isWide) {
      static const std::string kEnd("\r\0\n\0", 4);
      std::size_t end = at;
      // A match at an odd distance from `at` straddles two units (it is not a real CR LF unit
      // pair), so the search resumes one byte later. It stops at the first even-aligned match or
      // when there is none.
      while (true) {
        end = bytes.find(kEnd, end);
        if (end == std::string::npos || (end - at) % 2 == 0) break;
        ++end;
      }
      const std::size_t stop = end == std::string::npos ? bytes.size() : end;
      std::string units;
      // The length is rounded down to even, so a lone trailing byte of an unterminated wide line
      // is dropped rather than making DecodeLog fail.
      DecodeLog(bytes.substr(at, (stop - at) & ~static_cast<std::size_t>(1)), 1, units);
      text += units;
      if (end == std::string::npos) break;
      text += "\r\n";
      // Skips the four bytes of the wide CR LF.
      at = end + 4;
      ++wide;
    } else {
      const std::size_t end = bytes.find("\r\n", at);
      // Narrow lines are copied with their own CR LF; without one, everything to the end of the
      // bytes is copied.
      text += bytes.substr(at, end == std::string::npos ? std::string::npos : end - at + 2);
      if (end == std::string::npos) break;
      at = end + 2;
      ++narrow;
    }
  }
  if (utf16Lines != nullptr) *utf16Lines = wide;
  if (utf8Lines != nullptr) *utf8Lines = narrow;
  return true;
}

namespace {

// An empty field is not a number.
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Each '0' in the shape stands for any digit and every other character must match exactly, so
// "12/14/24 14:05:09:007" passes and anything not exactly 21 characters long fails.
bool IsTimeStamp(std::string_view s) {
  static const char kShape[] = "00/00/00 00:00:00:000";
  if (s.size() != sizeof kShape - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

// Only the first nine " | " separate fields, so a message containing " | " stays whole in the
// tenth. Returns false at the first bad line, with the lines before it already in `lines`.
bool SplitLogLines(const std::string& text, std::vector<std::vector<std::string>>& lines) {
  lines.clear();
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) return false;
    std::string_view cursor = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    std::vector<std::string> fields;
    for (int f = 0; f < 9; ++f) {
      std::size_t sep = cursor.find(" | ");
      if (sep == std::string_view::npos) return false;
      fields.emplace_back(cursor.substr(0, sep));
      cursor.remove_prefix(sep + 3);
    }
    fields.emplace_back(cursor);
    lines.push_back(std::move(fields));
  }
  return true;
}

// Each CR LF line is split like SplitLogLines does. Malformed, torn and glued lines are reported
// and skipped, so they never advance a writer's sequence.
LogReport CheckLog(const std::string& text) {
  LogReport report;
  auto error = [&report](const std::string& what, std::string_view line) {
    // Past 20 errors the rest are dropped, and each quoted line is cut to 200 characters.
    if (report.errors.size() < 20) {
      report.errors.push_back(what + ": \"" + std::string(line.substr(0, 200)) + "\"");
    }
  };
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) {
      error("unterminated last line", rest);
      break;
    }
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    // A lone CR or LF inside a line means another write broke into it.
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
      error("stray line break (torn line)", line);
      continue;
    }
    // Ten fields; the message is the rest of the line.
    std::string_view fields[10];
    std::string_view cursor = line;
    bool ok = true;
    for (int f = 0; f < 9; ++f) {
      std::size_t sep = cursor.find(" | ");
      if (sep == std::string_view::npos) {
        ok = false;
        break;
      }
      fields[f] = cursor.substr(0, sep);
      cursor.remove_prefix(sep + 3);
    }
    fields[9] = cursor;
    // For "12/14/24 14:05:09:007 | [ERROR] |  |  |  | Stress |  |  | 1 | w99 s0 …", field 0 is the
    // stamp, field 1 "[ERROR]", fields 2 to 4 are empty, field 5 "Stress", fields 6 and 7 empty,
    // field 8 "1" and field 9 the message.
    if (!ok || !IsTimeStamp(fields[0]) || fields[1].size() < 3 || fields[1].front() != '[' ||
        fields[1].back() != ']' || !IsDigits(fields[8])) {
      error("malformed line", line);
      continue;
    }
    // Lines of other components are only counted; their messages are not checked.
    if (fields[5] != kStressComponent) {
      ++report.foreignLines;
      continue;
    }
    int id = -1;
    long long seq = -1;
    const std::string message(fields[9]);
    // The id and seq are parsed from the front and the whole expected message is rebuilt. Because
    // length and letter follow from both, a cut, joined or mixed message fails the comparison.
    if (std::sscanf(message.c_str(), "w%d s%lld ", &id, &seq) != 2 || id < 0 || seq < 0 ||
        message != StressMessage(id, seq)) {
      error("torn or glued message", line);
      continue;
    }
    WriterLines& w = report.writers[id];
    // With last = 5, a seq of 5 or below is reported as doubled or out of order, while 8 is a gap.
    // Either way the line is still recorded, and `last` moves to it.
    if (w.count > 0 && seq != w.last + 1) {
      error(seq <= w.last ? "doubled or out of order (after s" + std::to_string(w.last) + ")"
                          : "gap (after s" + std::to_string(w.last) + ")",
            line);
    }
    if (w.count == 0) w.first = seq;
    w.last = seq;
    ++w.count;
    ++report.lines;
  }
  return report;
}

// `counts` gives the number of lines each writer wrote, numbered 0..n-1.
std::vector<std::string> CheckWritersComplete(const LogReport& report,
                                              const std::map<int, std::int64_t>& counts,
                                              const std::map<int, bool>& mustBeComplete) {
  std::vector<std::string> problems;
  for (const auto& [id, w] : report.writers) {
    auto count = counts.find(id);
    if (count == counts.end()) {
      problems.push_back("lines of an unknown writer " + std::to_string(id));
      continue;
    }
    // What the last emptying left of this writer: from some line to its very last.
    if (w.last != count->second - 1 || w.count != w.last - w.first + 1) {
      problems.push_back("writer " + std::to_string(id) + ": lines s" + std::to_string(w.first) +
                         "..s" + std::to_string(w.last) + " (" + std::to_string(w.count) +
                         " lines), expected an unbroken run ending at s" +
                         std::to_string(count->second - 1));
    }
  }
  for (const auto& [id, complete] : mustBeComplete) {
    if (!complete) continue;
    auto w = report.writers.find(id);
    const std::int64_t have = w == report.writers.end() ? 0 : w->second.count;
    // Every id that `mustBeComplete` marks true must also be in `counts`, or at() throws
    // std::out_of_range.
    if (have != counts.at(id)) {
      problems.push_back("writer " + std::to_string(id) + " lost lines: " +
                         std::to_string(have) + " of " + std::to_string(counts.at(id)));
    }
  }
  return problems;
}

// Lines are split at '\n' only, so a trailing CR stays in the line and is ignored by the parse.
StampOrder CheckStampOrder(const std::string& text) {
  StampOrder order;
  std::int64_t latest = -1;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // "MM/dd/yy HH:mm:ss:mmm": as one number that grows with the time (the century aside).
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    int mo, d, y, h, mi, s, ms;
    if (line.size() < 21 || std::sscanf(line.c_str(), "%2d/%2d/%2d %2d:%2d:%2d:%3d", &mo, &d, &y,
                                        &h, &mi, &s, &ms) != 7) {
      continue;
    }
    // Every month counts as 31 days, so the number still rises across a month end. For example,
    // 12/31/24 gives day 9331 and 01/01/25 gives day 9332. Differences across such an end are not
    // true milliseconds.
    const std::int64_t days = (static_cast<std::int64_t>(y) * 12 + mo) * 31 + d;
    const std::int64_t stamp = ((days * 24 + h) * 60 + mi) * 60000 + s * 1000 + ms;
    ++order.lines;
    // `latest` only moves forward, so each line is compared with the latest stamp seen so far, not
    // just the line before.
    if (stamp < latest) {
      ++order.backwards;
      if (latest - stamp > order.worstMs) order.worstMs = latest - stamp;
    } else {
      latest = stamp;
    }
  }
  return order;
}

}  // namespace reliability
