// The "ours, full stack" row: ZEMLogMessage through the logging service, its Logger, the target
// registry and the file target, set up as the invoker sets it up.
#include <string>

#include "bench_line.h"
#include "row_writer.h"
#include "zem/zem.h"

namespace bench {
namespace {

class OursStackWriter : public RowWriter {
 public:
  bool Open(const std::string& path) override {
    _ZEMLogger* logger = ZEMFileLoggerNew(path.c_str(), 102400000);
    if (!logger) return false;
    service_ = ZEMLoggingServiceGet(nullptr);
    ZEMLoggingServiceAddLogger(service_, logger);
    ZEMRelease(logger);
    return service_ != nullptr;
  }

  // An invoker message: component, error level, a "%s" format and its text.
  void Write() override {
    ZEMLogMessage(service_, kSourceName, ZEM_LEVEL_ERROR, -1, "%s", kMessage);
  }

  void Close() override {
    if (!service_) return;
    ZEMLoggingServiceFinalize(service_);
    ZEMRelease(service_);
    service_ = nullptr;
  }

 private:
  _ZEMLoggingService* service_ = nullptr;
};

std::unique_ptr<RowWriter> Make() { return std::make_unique<OursStackWriter>(); }

BENCH_ROW(kRegistered, "ours-stack", "ours, full stack: ZEMLogMessage", 20, true, &Make);

}  // namespace
}  // namespace bench
