// The framework's process-wide state, the base-services loader and the state's fork hooks.
#include "zem_framework.h"

#include <cstdarg>

#include "platform/fork.h"
#include "platform/printf_format.h"
#include "zem/zem.h"

namespace zem_internal {

FrameworkState& State() {
  static FrameworkState* const state = new FrameworkState();
  return *state;
}

}  // namespace zem_internal

namespace {

using zem_internal::State;

// No thread is inside the framework's lock at the fork: what it guards is whole in the child.
void TakeForFork() { State().lock.Enter(); }
void GiveAfterFork() { State().lock.Leave(); }

// At load: the state is made before any thread can fork while another makes it (a guard of
// static initialisation held at a fork stops the child for ever), and the hooks are in place.
[[maybe_unused]] const bool g_forkHooked =
    (State(), platform::AtFork(&TakeForFork, &GiveAfterFork, &GiveAfterFork), true);

OL_PRINTF_FORMAT(1, 2) void Announce(const char* format, ...) {
  va_list values;
  va_start(values, format);
  ZEMLogMessageV(nullptr, "ServiceLoader", 5, 0, format, values);
  va_end(values);
}

}  // namespace

ServiceLoader* ServiceLoader::Instance() {
  zem_internal::FrameworkState& state = State();
  {
    platform::CriticalSectionGuard guard(state.lock);
    if (state.loader != nullptr) return state.loader;
    // Published before the announcement: the announcement builds a logging service, whose
    // constructor comes back here and must find this loader.
    state.loader = new ServiceLoader();
  }
  // With the lock left: the announcement may write a line (the default service may have a file).
  Announce("using logging service now");
  // The announcement's service may have been destroyed with an unload request pending, which
  // tears this loader down again; hand out what is there now rather than a freed pointer.
  platform::CriticalSectionGuard guard(state.lock);
  return state.loader;
}

void ServiceLoader::DestroyInstance() {
  zem_internal::FrameworkState& state = State();
  platform::CriticalSectionGuard guard(state.lock);
  delete state.loader;
  state.loader = nullptr;
}

ServiceLoader* ServiceLoader::Current() noexcept { return State().loader; }
