// The "ours, target" row: ivra::LogTargetDefault::WriteEntry (narrow form) with a threshold the
// entry passes, set up as the logging service sets up its target (UTF-8, threshold 0).
#include <cstdarg>
#include <string>

#include "bench_line.h"
#include "ivra/file_system_helpers.h"
#include "ivra/log_target_default.h"
#include "row_writer.h"

namespace bench {
namespace {

class OursTargetWriter : public RowWriter {
 public:
  bool Open(const std::string& path) override {
    const std::size_t slash = path.rfind('/');
    std::u16string folder, name;
    if (slash == std::string::npos || !ivra::Utf8ToWide(path.substr(0, slash), folder) ||
        !ivra::Utf8ToWide(path.substr(slash + 1), name)) {
      return false;
    }
    target_.SetEncoding(0);
    if (!target_.SetLocation(name.c_str(), folder.c_str())) return false;
    target_.SetThreshold(0);
    return target_.Open();
  }

  // The service's call: format "%s" with the message as its one argument, level 50 (error).
  void Write() override { Entry("%s", kMessage); }

  void Close() override { target_.Close(); }

 private:
  void Entry(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    target_.WriteEntry(50, nullptr, nullptr, nullptr, kSourceNameWide, "", "", format, &args, 0);
    va_end(args);
  }

  ivra::LogTargetDefault target_{"ZEM"};
};

std::unique_ptr<RowWriter> Make() { return std::make_unique<OursTargetWriter>(); }

BENCH_ROW(kRegistered, "ours-target", "ours, target: LogTargetDefault::WriteEntry", 10, true,
          &Make);

}  // namespace
}  // namespace bench
