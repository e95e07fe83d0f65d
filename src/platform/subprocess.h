#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brindlex {

enum class ProgramLookup {
  ExactPath,   // program is run as given (an absolute or relative path)
  SearchPath,  // a program name without a slash is looked up as find_on_search_path does
};

// The program to start for a name without "/": the first executable regular file of that
// name in the folders of PATH ("/bin:/usr/bin" when it is not set; an empty entry is the
// working folder). The lookup is made here, in the caller's own working folder, and a
// relative entry is resolved against it: a child started in another folder (a vault) would
// otherwise pick a program out of that folder's own files. Nothing when no folder holds one.
std::optional<std::string> find_on_search_path(std::string_view program);

// One run of an external program.
struct SubprocessOptions {
  std::string program;                 // also passed as argv[0]
  std::vector<std::string> arguments;  // argv[1], argv[2], ...
  ProgramLookup lookup = ProgramLookup::ExactPath;
  std::optional<std::string> working_dir;  // nothing: the caller's working folder
  // "NAME=value" entries; nothing: the caller's environment, unchanged.
  std::optional<std::vector<std::string>> environment;
  // argv[0] when it should differ from program.
  std::optional<std::string> argument_zero;
  // When set, standard output goes here in pieces as it arrives instead of being collected;
  // the pieces follow the reads, not the lines.
  std::function<void(std::string_view)> on_output;
  // Standard error to /dev/null instead of captured.
  bool discard_error_output = false;
};

struct SubprocessOutput {
  int wait_status = 0;  // as waitpid reports it
  std::string standard_output;
  std::string standard_error;
};

// Runs a program to its end: standard input from /dev/null, standard output and standard
// error each captured in full unless the options say otherwise (read together, so a program that
// fills one pipe while we wait on the other cannot stall), no other descriptor inherited, signal
// mask and dispositions reset to the defaults. Blocks the calling thread until the program has
// exited and both its outputs have closed; no time limit.
// Fails with "{} (os error {})" when the program cannot be started (not found, not
// executable, bad working folder), or with "nul byte found in provided data" when the
// program, an argument or an environment entry holds a NUL byte.
Result<SubprocessOutput> run_subprocess(const SubprocessOptions& options);

}  // namespace brindlex
