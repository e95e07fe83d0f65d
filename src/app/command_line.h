#pragma once

#include <span>
#include <string>

namespace brindlex {

// What the command line asks of the process before anything else starts.
struct CommandLineOutcome {
  bool run = true;    // start the application
  int exit_code = 0;  // when not run
  std::string out;    // printed on stdout before exiting
  std::string error;  // printed on stderr before exiting
};

// The program takes two options, --version and --help; everything else (any other option or
// argument) is a usage error, exit code 2. args are the process's arguments, argument 0 first.
CommandLineOutcome read_command_line(std::span<const char* const> args);

}  // namespace brindlex
