// main of every test program: "--ol-child NAME args..." runs a registered child entry point,
// anything else runs the GoogleTest suite.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> children;
  return children;
}

bool RegisterChild(const char* name, ChildMain main) {
  Children()[name] = main;
  return true;
}

}  // namespace testsupport

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--ol-child") == 0) {
    auto& children = testsupport::Children();
    auto it = children.find(argv[2]);
    if (it == children.end()) return 97;
    std::vector<std::string> all = testsupport::ProgramArguments(argc, argv);
    std::vector<std::string> args(all.begin() + 3, all.end());
    return it->second(args);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
