// A C++ caller of the framework: compiled against zem/zem.h alone (the object types incomplete),
// it runs the invoker's sequence and gives its objects back without a cast.
#include <cstddef>
#include <type_traits>
#include <utility>

#include "zem/zem.h"

namespace {

// Whether ZEMRelease takes a T* as it is.
template <typename T, typename = void>
struct Releasable : std::false_type {};
template <typename T>
struct Releasable<T, decltype(ZEMRelease(std::declval<T*>()))> : std::true_type {};

static_assert(Releasable<_ZEMLogger>::value, "a logger is given back without a cast");
static_assert(Releasable<_ZEMLoggingService>::value, "a service is given back without a cast");
static_assert(Releasable<ZEMRefObject>::value, "the C entry point itself");
static_assert(!Releasable<int>::value && !Releasable<const char>::value,
              "no other pointer converts");

}  // namespace

int ZemCxxApiRunSequence(const char* path);

// 0 when every step behaved; otherwise the number of the first step that did not.
int ZemCxxApiRunSequence(const char* path) {
  _ZEMLogger* logger = ZEMFileLoggerNew(path, 102400000u);
  if (logger == nullptr) return 1;
  _ZEMLoggingService* service = ZEMLoggingServiceGet(nullptr);
  if (service == nullptr) return 2;
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease(logger);
  ZEMLogMessage(service, "CxxCaller", ZEM_LEVEL_INFO, -1, "from C++ %d %s", 43, "ok");
  ZEMLoggingServiceFinalize(service);
  ZEMRelease(service);
  ZEMRelease(nullptr);
  ZEMRelease(NULL);
  return 0;
}
