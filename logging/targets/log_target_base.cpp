// ivra::LogTargetBase: the settings of a target, its log location and the marker files.
#include "ivra/log_target_base.h"

#include "ivra/file_system_helpers.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/path.h"

namespace ivra {

namespace {

// A marker counts only when it is the user's own: in a shared temporary folder (/tmp) another
// user could otherwise raise the detail of our logging by making a file of that name.
bool MarkerExists(const std::u16string& path) { return platform::OwnPathExists(path); }

}  // namespace

LogTargetBase::LogTargetBase()
    : separator_(u" | "), fileName_(u"IVRA.log"), filePath_(), locationValid_(true) {
  SetThreshold(30);
  registrationCount_ = 0;
  encoding_ = 1;
  isOpen_ = false;
}

LogTargetBase::~LogTargetBase() {
  LeaveRegistry();
  registrationCount_ = 0;
}

void LogTargetBase::LeaveRegistry() noexcept {
  TargetHolder* holder = holder_.load(std::memory_order_acquire);
  if (holder != nullptr) holder->Destroyed(*this);
}

void LogTargetBase::NoteFile(const platform::FileIdentity& now) noexcept {
  if (identityFixed_) return;
  const platform::FileIdentity before = Identity();
  StoreIdentity(now);
  const bool changed = before.device != now.device || before.inode != now.inode ||
                       before.birth != now.birth;
  if (!changed || relocating_ || !before.known() || !now.known()) return;
  TargetHolder* holder = holder_.load(std::memory_order_acquire);
  if (holder != nullptr) holder->FileFollowed(*this, before);
}

void LogTargetBase::FixIdentity(const platform::FileIdentity& identity) noexcept {
  StoreIdentity(identity);
  identityFixed_ = true;
}

int LogTargetBase::RegistrationCount() const noexcept {
  platform::CriticalSectionGuard guard(countLock_);
  return registrationCount_;
}

void LogTargetBase::SetEncoding(int encoding) { encoding_ = encoding; }

bool LogTargetBase::SetLocation(const char16_t* fileName, const char16_t* folder) {
  const bool nameGiven = fileName != nullptr && fileName[0] != u'\0';
  const std::u16string name = nameGiven ? std::u16string(fileName) : fileName_;

  if (folder != nullptr && folder[0] != u'\0') {
    filePath_ = folder;
  } else {
    std::u16string temp;
    // Without a temporary folder there is no place for the file: report it rather than go on
    // with whatever folder was set before.
    if (!platform::GetTempFolder(temp)) {
      locationValid_ = false;
      return false;
    }
    filePath_ = temp;
    if (!platform::IsDirectory(filePath_)) platform::CreateDirectoryTree(filePath_);
  }

  if (nameGiven && !platform::PathIsFileSpec(name)) {
    locationValid_ = false;
    return false;
  }
  if (!AppendPath(filePath_, name)) {
    locationValid_ = false;
    return false;
  }
  // Another file by choice, not by following: the targets that shared the old one stay on it.
  relocating_ = true;
  file_.Close();
  NoteFile(file_.identity());
  fileName_ = std::u16string(platform::PathFindFileName(filePath_));

  if (isOpen_) {
    locationValid_ = OpenLogFile(file_);
    NoteFile(file_.identity());
  } else {
    platform::File probe;
    locationValid_ = OpenLogFile(probe);
  }
  relocating_ = false;
  return locationValid_;
}

void LogTargetBase::SetThreshold(int level) {
  threshold_.store(ThresholdWithMarkers(level), std::memory_order_relaxed);
  TargetHolder* holder = holder_.load(std::memory_order_acquire);
  if (holder != nullptr) holder->ThresholdChanged(*this);
}

// The threshold that `level` gives once the marker files are applied. Computed apart and stored
// once, so that a thread writing meanwhile never sees a value the call passes through.
int LogTargetBase::ThresholdWithMarkers(int level) const {
  std::u16string temp;
  if (!platform::GetTempFolder(temp)) return level;

  std::u16string marker = fileName_;
  if (!RenameExtension(marker, u".trace")) return level;
  std::u16string path = temp;
  if (!AppendPath(path, marker)) return level;
  if (MarkerExists(path)) return 10;
  bool debugFound = RenameExtension(path, u".debug") && MarkerExists(path);
  if (!debugFound) {
    if (!RemoveFileSpec(path) || !AppendPath(path, u"kel.trace")) return level;
    if (MarkerExists(path)) return 10;
    if (!RemoveFileSpec(path) || !AppendPath(path, u"kel.debug") || !MarkerExists(path)) {
      return level;
    }
  }
  return level > 20 ? 20 : level;
}

}  // namespace ivra
