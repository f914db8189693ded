// The floor row: one write of a prepared line and CR LF per line on a file opened for appending,
// without any lock: what the kernel charges for putting a line into the page cache.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench_line.h"
#include "row_writer.h"

namespace bench {
namespace {

class FloorWriter : public RowWriter {
 public:
  ~FloorWriter() override { Close(); }

  bool Open(const std::string& path) override {
    line_ = FloorLine(static_cast<std::uint32_t>(getpid()));
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return fd_ >= 0;
  }

  void Write() override {
    // One call per line; O_APPEND makes the seek to the end and the write one step.
    // A failed write shows as a missing line when the file is checked.
    (void)!::write(fd_, line_.data(), line_.size());
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string line_;
  int fd_ = -1;
};

std::unique_ptr<RowWriter> Make() { return std::make_unique<FloorWriter>(); }

BENCH_ROW(kRegistered, "floor", "floor: write(2), O_APPEND", 0, true, &Make);

}  // namespace
}  // namespace bench
