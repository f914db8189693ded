// Writers of known lines and the check of a shared log file afterwards: every line whole and of
// the line format, none doubled, each writer's lines in order, and everything a writer wrote after
// the last emptying of the file present.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace reliability {

// Writers of this id and above write lines of about 4 KB (within the target's message buffer).
constexpr int kLongLineIdBase = 1000;

// The message of line `seq` of writer `id`: "w<id> s<seq> <padding>", the padding's length and
// letters depending on both, so that a torn or glued line never passes for a whole one. Below
// kLongLineIdBase the padding is testsupport::RepeatDivisor() times as long.
std::string StressMessage(int id, std::int64_t seq);

// The component name the writers log under.
constexpr const char* kStressComponent = "Stress";

// A log file's contents (UTF-8 or UTF-16LE, with or without mark) as UTF-8 text; false when the
// bytes are no whole number of UTF-16 units.
bool DecodeLog(const std::string& bytes, int encoding, std::string& text);

// A log file whose lines come in either encoding (a UTF-16 file that UTF-8 writers appended to, as
// the C entry points may): each line is read in the encoding its first character shows (the time
// stamp's first digit is followed by a zero byte in UTF-16), up to that encoding's line end. The
// text is UTF-8 with CR LF line ends; `utf16Lines` and `utf8Lines` count the lines of each. A line
// without its end is kept as it is (CheckLog then reports it). False when no mark leads the file.
bool DecodeMixedLog(const std::string& bytes, std::string& text, std::int64_t* utf16Lines = nullptr,
                    std::int64_t* utf8Lines = nullptr);

struct WriterLines {
  std::int64_t first = -1;  // first sequence number present
  std::int64_t last = -1;   // last sequence number present
  std::int64_t count = 0;
};

struct LogReport {
  std::int64_t lines = 0;          // whole lines of a stress writer
  std::int64_t foreignLines = 0;   // whole lines of another component
  std::vector<std::string> errors; // torn, glued, doubled, out of order or malformed lines
  std::map<int, WriterLines> writers;
};

// The ten fields of each line of a log text (UTF-8, mark removed), split at CR LF and at the first
// nine separators. False when a line is unterminated or has fewer than ten fields.
bool SplitLogLines(const std::string& text, std::vector<std::vector<std::string>>& lines);

// Splits the text at CR LF and checks each line: ten fields, a time stamp "MM/dd/yy
// HH:mm:ss:mmm", a level in brackets, a decimal thread id, and for the stress component a message
// equal to StressMessage of its id and sequence number, each writer's numbers rising by exactly 1.
// At most 20 errors are kept.
LogReport CheckLog(const std::string& text);

// For writers that each wrote sequence numbers 0..count-1: every writer present in the file must
// show an unbroken run ending at its last line (what the last emptying left), and a writer that
// `mustBeComplete` names must show all its lines. Returns the problems found.
// How far the time stamps of a log text go back: lines stamped earlier than a line above them,
// and the largest step back in milliseconds. Lines without a stamp are passed over.
struct StampOrder {
  std::int64_t lines = 0;
  std::int64_t backwards = 0;
  std::int64_t worstMs = 0;
};
StampOrder CheckStampOrder(const std::string& text);

std::vector<std::string> CheckWritersComplete(const LogReport& report,
                                              const std::map<int, std::int64_t>& counts,
                                              const std::map<int, bool>& mustBeComplete = {});

}  // namespace reliability
