// Runs a program (fixture tools such as sox) with an argument vector, never
// through a shell, and collects its standard output.
#pragma once

#include <string>
#include <vector>

namespace zp::test {

struct CommandResult {
  int exit_code = -1;  // -1: could not start or did not exit normally
  std::string out;     // standard output, bytes as written
};

CommandResult run_command(const std::vector<std::string>& argv);

}  // namespace zp::test
