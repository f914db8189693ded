// Win32 backend: CriticalSection as a CRITICAL_SECTION held in the object's own storage.
#include "platform/critical_section.h"

#include <new>

#include "win_include.h"

namespace platform {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= 48, "CRITICAL_SECTION does not fit CriticalSection");
static_assert(alignof(CRITICAL_SECTION) <= 8, "CRITICAL_SECTION needs a larger alignment");

CRITICAL_SECTION* Native(unsigned char* storage) noexcept {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

CriticalSection::CriticalSection() noexcept {
  // Never fails since Windows Vista.
  ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

CriticalSection::~CriticalSection() { ::DeleteCriticalSection(Native(storage_)); }

bool CriticalSection::Enter() noexcept {
  ::EnterCriticalSection(Native(storage_));
  return false;  // no fork on Windows: nothing is ever left behind
}

void CriticalSection::Leave() noexcept { ::LeaveCriticalSection(Native(storage_)); }

}  // namespace platform
