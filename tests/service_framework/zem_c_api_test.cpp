// The public header used from a C translation unit (zem_c_api.c) and from a C++ one that sees
// nothing else of the framework (zem_cxx_api.cpp), both linked into this program.
#include <gtest/gtest.h>

#include "test_support.h"
#include "zem_inspect.h"

extern "C" int ZemCApiRunSequence(const char* path);
int ZemCxxApiRunSequence(const char* path);

namespace {

class ZEMCApiTest : public testsupport::TempDirTest {};

TEST_F(ZEMCApiTest, CCallerRunsTheInvokerSequence) {
  const std::string path = PathOf("c_caller.log");
  ASSERT_EQ(ZemCApiRunSequence(path.c_str()), 0);
  EXPECT_NE(testsupport::ReadFile(path).find("from C 42 ok"), std::string::npos);
  EXPECT_TRUE(zem_inspect::Registry().empty());
  EXPECT_EQ(zem_inspect::LiveServices(), 0);
}

TEST_F(ZEMCApiTest, ServicesAndLoggersAreTheirRefObjectAtTheSameAddress) {
  // What the C caller's cast and the C++ overload of ZEMRelease rely on.
  _ZEMLogger* logger = ZEMFileLoggerNew(PathOf("same.log").c_str(), 0);
  _ZEMLoggingService* service = ZEMLoggingServiceGet(nullptr);
  EXPECT_EQ(static_cast<void*>(static_cast<ZEMRefObject*>(logger)), static_cast<void*>(logger));
  EXPECT_EQ(static_cast<void*>(static_cast<ZEMRefObject*>(service)), static_cast<void*>(service));
  ZEMRelease(logger);
  ZEMRelease(service);
}

TEST_F(ZEMCApiTest, CxxCallerRunsTheInvokerSequenceWithoutCasts) {
  const std::string path = PathOf("cxx_caller.log");
  ASSERT_EQ(ZemCxxApiRunSequence(path.c_str()), 0);
  EXPECT_NE(testsupport::ReadFile(path).find("from C++ 43 ok"), std::string::npos);
  EXPECT_TRUE(zem_inspect::Registry().empty());
  EXPECT_EQ(zem_inspect::LiveServices(), 0);
}

}  // namespace
