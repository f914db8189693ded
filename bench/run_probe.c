/* Runs one program and prints "<peak resident KiB> <wall ns> <exit code>" on one line. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long NowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: ol_bench_probe program [args...]\n", stderr);
    return 2;
  }
  const long long start = NowNs();
  const pid_t pid = fork();
  if (pid == 0) {
    /* The program's own output is not wanted: only the report line goes to our output. */
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  if (pid < 0) return 1;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return 1;
  const long long wall = NowNs() - start;
  /* ru_maxrss is the child's own peak, and at least this launcher's size at the fork. */
  printf("%ld %lld %d\n", usage.ru_maxrss, wall, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
