// Peak memory and wall time of one run of a program, measured by the probe launcher.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ProbeResult {
  bool ok = false;       // the probe ran and reported
  long max_rss_kb = 0;   // peak resident size of the program (getrusage ru_maxrss)
  double wall_ns = 0;    // from before the fork to after the program was reaped
  int exit_code = -1;
};

// Runs `program` with `args` through the probe launcher `probe`, with exactly the environment
// `env` ("NAME=value" entries); its standard output and error are discarded.
ProbeResult ProbeProgram(const std::string& probe, const std::string& program,
                         const std::vector<std::string>& args, const std::vector<std::string>& env);

// This process's environment with the given variables set or replaced.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides);

}  // namespace bench
