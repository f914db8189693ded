// A host program that gives its logging service back while the process exits: from a global
// object's destructor or from an atexit handler, after the logging library's own statics are gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.h"
#include "zem_inspect.h"

namespace {

// Made before main, so destroyed after every static made while the program runs.
struct ServiceHolder {
  _ZEMLoggingService* service = nullptr;
  ~ServiceHolder() { ZEMRelease(service); }
};
ServiceHolder g_holder;

_ZEMLoggingService* g_atExitService = nullptr;
void ReleaseAtExit() { ZEMRelease(g_atExitService); }

// The invoker's set-up with a file logger at `path`, and one line written.
_ZEMLoggingService* SetUpLogging(const std::string& path) {
  _ZEMLogger* logger = ZEMFileLoggerNew(path.c_str(), 102400000u);
  _ZEMLoggingService* service = ZEMLoggingServiceGet(nullptr);
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease(logger);
  ZEMLogMessage(service, "ExitOrder", ZEM_LEVEL_ERROR, -1, "set up");
  return service;
}

OL_CHILD(release_from_global_destructor) {
  g_holder.service = SetUpLogging(args.at(0));
  return 0;
}

OL_CHILD(release_from_atexit_handler) {
  // Registered before anything of the logging is made: it runs after their statics are gone.
  std::atexit(ReleaseAtExit);
  g_atExitService = SetUpLogging(args.at(0));
  return 0;
}

class ZEMExitOrderTest : public testsupport::TempDirTest {};

TEST_F(ZEMExitOrderTest, ServiceReleasedWhileTheProcessExits) {
  // Under AddressSanitizer a read of freed memory makes the child fail.
  for (const char* child : {"release_from_global_destructor", "release_from_atexit_handler"}) {
    SCOPED_TRACE(child);
    const std::string path = PathOf(std::string(child) + ".log");
    testsupport::ChildProcess process = testsupport::StartChild(child, {path});
    ASSERT_TRUE(process.valid());
    EXPECT_EQ(process.Wait(), 0);
    EXPECT_NE(testsupport::ReadFile(path).find("set up"), std::string::npos);
  }
}

}  // namespace
