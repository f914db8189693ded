// The framework's process-wide state in one place: the registry of services, its flags, the
// base-services loader, and what a child made by fork inherits of them.
#pragma once

#include <map>
#include <string>

#include "platform/critical_section.h"

class _ZEMLoggingService;

// The stand-in for the framework's base services: one per process, made by the first service
// and torn down when a service is destroyed while an unload is requested. Its pointer lives in
// zem_internal::FrameworkState.
class ServiceLoader {
 public:
  // The loader, made on first use. Making it announces "using logging service now" through the
  // default logging service. The result is null only when a logging service destroyed during
  // that announcement tore the new loader down again (see DestroyInstance).
  static ServiceLoader* Instance();
  // Destroys the loader if there is one; the next Instance makes a new one.
  static void DestroyInstance();
  // The loader if there is one, without making it.
  static ServiceLoader* Current() noexcept;

 private:
  ServiceLoader() = default;
  ~ServiceLoader() = default;
};

namespace zem_internal {

// The name of the default logging service.
inline constexpr char kDefaultServiceName[] = "Rk4mW9sQ";

// Keys compare as unsigned bytes (std::char_traits<char> compares like memcmp). Holds no
// references.
using ServiceRegistry = std::map<std::string, _ZEMLoggingService*>;

// Process-wide state of the framework, made when the library is loaded and never destroyed
// (services may outlive static destruction).
//
// Threads: every entry point may be called from any thread at any time. Everything here is read
// and changed under `lock` only: getting a service (which takes a reference under it), the last
// release of a service (which takes it out of the registry), finalising, the loader's pointer,
// and the lists of a service that a fork must find whole (its loggers). The lock admits its
// holder again (a destruction tears the loader down under it). Nothing that waits for other
// threads runs under it: services are made, the loader announces itself (through the default
// service, which may write a line), the target registry and the files are reached, all with
// `lock` left.
// Order of locks: a service's setupLock, then `lock`, then a service's own (reference count),
// then its loggingLock; the target registry's and the files' after every one of them.
//
// Fork: what a child inherits, and why it can use every entry point:
// - `lock`: taken by the forking thread just before the fork and given back in parent and child
//   (platform::AtFork), so no thread is half-way through changing what it guards: the registry
//   of services, the flags, the loader and every service's list of loggers are whole in the
//   child.
// - a service's reference-count lock (ZEMLock): held only to change one count, which is one
//   word; a lock that a thread the fork left behind held is taken over by the child's first
//   entrant (platform::CriticalSection), and the count is whole. A service whose count reached
//   0 was taken out of the registry under `lock`, so the child cannot find it.
// - a service's setupLock (attaching, setting its level): taken over in the same way. Under it
//   a target is made and registered before the service points at it, and the service's old
//   target is unregistered after the service stopped pointing at it: the child finds the
//   service's pointers whole, old or new. A target half made, or half taken down, by a thread
//   the fork left behind stays in the child as it was (registered or not), never freed there.
// - a service's loggingLock (around its Logger's source name and the line): taken over too; the
//   source name may then be half-written, so the child gives the service a new Logger of the
//   same name and leaves the old one alone (_ZEMLoggingService::LogMessage).
// - levels: atomic words, whole at any moment.
// - the target registry's reader counts and lock, and the files' locks: theirs to make safe
//   (ivra::LogTargetRegistry, the file target).
struct FrameworkState {
  platform::CriticalSection lock;
  ServiceRegistry* serviceRegistry = nullptr;  // made once, never destroyed
  bool initialised = false;      // cleared whenever a destruction empties the registry
  bool unloadRequested = false;  // set by ZEMLoggingServiceFinalize, never cleared
  ServiceLoader* loader = nullptr;
  int liveServices = 0;  // logging services constructed and not yet destroyed
};

// The state; made at load, so that no thread can be making it when another forks.
FrameworkState& State();

}  // namespace zem_internal
