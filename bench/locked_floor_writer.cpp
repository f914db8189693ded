// A diagnostic row: the floor's one write per line, inside the platform's named mutex of the
// file (the lock our target takes per line). Against the floor it shows what the lock costs;
// against our rows, what formatting under the lock costs.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench_line.h"
#include "platform/named_mutex.h"
#include "row_writer.h"

namespace bench {
namespace {

class LockedFloorWriter : public RowWriter {
 public:
  ~LockedFloorWriter() override { Close(); }

  bool Open(const std::string& path) override {
    line_ = FloorLine(static_cast<std::uint32_t>(getpid()));
    // Named after the bare file name, as the target names its mutex.
    const std::string name = path.substr(path.rfind('/') + 1);
    mutex_ = platform::NamedMutexHandle::CreateOrOpen(std::u16string(name.begin(), name.end()));
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return fd_ >= 0 && mutex_.valid();
  }

  void Write() override {
    if (mutex_.Wait() == platform::MutexWait::kFailed) return;
    (void)!::write(fd_, line_.data(), line_.size());  // a lost line shows in the file check
    mutex_.Release();
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mutex_.Close();
  }

 private:
  std::string line_;
  platform::NamedMutexHandle mutex_;
  int fd_ = -1;
};

std::unique_ptr<RowWriter> Make() { return std::make_unique<LockedFloorWriter>(); }

BENCH_ROW(kRegistered, "floor-mutex", "floor + named mutex (diagnostic)", 5, true, &Make);

}  // namespace
}  // namespace bench
