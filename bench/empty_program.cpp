// The baseline of the invoker's own run: a C++ program that does nothing but write three lines to
// a file in the temporary folder ($TMPDIR, else /tmp), appending, and end with 0.
#include <cstdlib>
#include <fstream>
#include <string>

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = (tmp && *tmp) ? tmp : "/tmp";
  if (path.back() != '/') path += '/';
  path += "empty_program.log";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  for (int i = 1; i <= 3; ++i) out << "empty program line " << i << "\r\n";
  return 0;
}
