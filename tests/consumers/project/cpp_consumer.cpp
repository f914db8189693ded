// A C++ program of another project on the logging library: a UTF-16 file target in a folder of
// its own, a Logger of the same name, then the file read back. Usage: cpp_consumer <folder>.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <ivra/file_system_helpers.h>
#include <ivra/log_target_default.h>
#include <ivra/log_target_registry.h>
#include <ivra/logger.h>

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  std::u16string folder;
  if (!ivra::Utf8ToWide(argv[1], folder)) return 1;

  ivra::LogTargetDefault target("Consumer");
  target.SetEncoding(1);
  target.SetThreshold(30);
  if (!target.SetLocation(u"consumer.log", folder.c_str())) return 2;
  std::string path;
  ivra::WideToUtf8(target.FilePath(), path);
  if (!ivra::LogTargetRegistry::Instance()->Register(&target)) return 3;

  ivra::Logger logger("Consumer");
  logger.SetSourceName("CppConsumer");
  logger.Info("hello from C++, %d", 8);
  logger.Debug("below the threshold");
  logger.Warn(u"tag", u"wide %ls", u"warning");
  ivra::LogTargetRegistry::Instance()->Unregister(&target);

  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return 4;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  if (text.find(u"| [INFO] |  |  |  | CppConsumer |  |  | ") == std::u16string::npos) return 5;
  if (text.find(u" | hello from C++, 8\r\n") == std::u16string::npos) return 6;
  if (text.find(u"below the threshold") != std::u16string::npos) return 7;
  if (text.find(u"| [WARN] |  |  |  | CppConsumer | tag |  | ") == std::u16string::npos) return 8;
  if (text.find(u" | wide warning\r\n") == std::u16string::npos) return 9;
  std::puts("cpp_consumer: ok");
  return 0;
}
