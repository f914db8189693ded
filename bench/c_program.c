/* The floor of the invoker's own run: a program that uses only the C library (no C++ run-time
   library loaded) to append three lines to a file in the temporary folder ($TMPDIR, else /tmp),
   and ends with 0. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  const char* tmp = getenv("TMPDIR");
  if (tmp == NULL || *tmp == '\0') tmp = "/tmp";
  char path[4096];
  const size_t n = strlen(tmp);
  const char* sep = tmp[n - 1] == '/' ? "" : "/";
  if (snprintf(path, sizeof path, "%s%sc_program.log", tmp, sep) >= (int)sizeof path) return 1;
  FILE* out = fopen(path, "ab");
  if (out == NULL) return 1;
  for (int i = 1; i <= 3; ++i) fprintf(out, "C program line %d\r\n", i);
  return fclose(out) == 0 ? 0 : 1;
}
