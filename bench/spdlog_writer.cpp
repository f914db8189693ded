// The spdlog row: basic_file_sink_mt with a flush after every line (the line is in the page
// cache when the call returns); spdlog takes no lock between processes.
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "bench_line.h"
#include "row_writer.h"

namespace bench {
namespace {

class SpdlogWriter : public RowWriter {
 public:
  bool Open(const std::string& path) override {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    logger_ = std::make_shared<spdlog::logger>(kSourceName, sink);
    // Our line layout, CR LF included, so that every row writes lines of the same size.
    logger_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%m/%d/%C %H:%M:%S:%e | [%l] |  |  |  | %n |  |  | %t | %v",
        spdlog::pattern_time_type::local, "\r\n"));
    logger_->set_level(spdlog::level::trace);
    logger_->flush_on(spdlog::level::trace);
    return true;
  }

  void Write() override { logger_->error("{}", kMessage); }

  void Close() override { logger_.reset(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

std::unique_ptr<RowWriter> Make() { return std::make_unique<SpdlogWriter>(); }

BENCH_ROW(kRegistered, "spdlog", "spdlog: basic_file_sink_mt, flush each line", 30, false, &Make);

}  // namespace
}  // namespace bench
