// The abstract log target: its settings, the log location and the marker files.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/critical_section.h"
#include "platform/file.h"

namespace ivra {

class LogTargetRegistry;

class LogTargetBase {
 public:
  // Opens the file at the target's path for appending, creating it with its byte order mark when
  // it does not exist. False when it can be neither opened nor created.
  virtual bool OpenLogFile(platform::File& file) = 0;
  // Neither closes the file nor leaves the registry: the owner unregisters first.
  virtual ~LogTargetBase();
  // Called by LogTargetRegistry on every Register.
  virtual bool Open() = 0;
  // Called by LogTargetRegistry when the last registration is removed.
  virtual bool Close() = 0;
  // Writes one entry (narrow tags and format, UTF-8). `args` is the argument list of the format,
  // read once from where it stands; null means the format text itself is the message. `timeMs` is
  // milliseconds since 1970-01-01 UTC, 0 for now. Null contexts and tags count as empty.
  virtual bool WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                          const char16_t* context3, const char16_t* sourceName, const char* tag1,
                          const char* tag2, const char* format, std::va_list* args,
                          std::uint64_t timeMs) = 0;
  // The same entry with wide (UTF-16) tags and format.
  virtual bool WriteEntry(int level, const char16_t* context1, const char16_t* context2,
                          const char16_t* context3, const char16_t* sourceName,
                          const char16_t* tag1, const char16_t* tag2, const char16_t* format,
                          std::va_list* args, std::uint64_t timeMs) = 0;

  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  // 1 = UTF-16 little-endian, 0 = UTF-8; applies to files created and lines written afterwards.
  void SetEncoding(int encoding);
  // Places the log file: `fileName` (a bare name; null or empty keeps the current one) in `folder`
  // (null or empty: the temporary folder, created when missing). Creates the file with its mark
  // when it does not exist; an open target switches to the new file. False, and every later Open
  // fails, when the name is not bare, the path does not fit, the temporary folder cannot be
  // determined or the file can be neither opened nor created.
  bool SetLocation(const char16_t* fileName, const char16_t* folder);
  // Sets the threshold, then applies the marker files in the temporary folder: "<name>.trace"
  // sets 10, "<name>.debug" lowers to 20, then "kel.trace" and "kel.debug" alike.
  void SetThreshold(int level);

  const std::u16string& Name() const noexcept { return name_; }
  const std::u16string& FileName() const noexcept { return fileName_; }
  const std::u16string& FilePath() const noexcept { return filePath_; }
  int Threshold() const noexcept { return threshold_; }
  int Encoding() const noexcept { return encoding_; }
  bool IsOpen() const noexcept { return isOpen_; }
  bool IsLocationValid() const noexcept { return locationValid_; }
  // The number of registry lists that hold the target (read under its lock).
  int RegistrationCount() const noexcept;

 protected:
  LogTargetBase();

  std::u16string name_;
  std::u16string separator_;
  std::u16string fileName_;
  std::u16string filePath_;
  int threshold_ = 30;
  platform::File file_;
  bool locationValid_ = true;
  bool isOpen_ = false;

 private:
  // Only the registry changes the registration count, under countLock_.
  friend class LogTargetRegistry;
  int registrationCount_ = 0;
  mutable platform::CriticalSection countLock_;

 protected:
  int encoding_ = 1;
};

}  // namespace ivra
