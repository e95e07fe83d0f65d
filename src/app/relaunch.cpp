#include "app/relaunch.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"

extern char** environ;

namespace brindlex {

void relaunch_as_responsible_process(ProcessServices& services, std::span<const char* const> args) {
  const std::string variable(kTccDisclaimedVariable);
  if (services.environment_variable(variable)) return;

  const pid_t self = services.current_pid();
  const pid_t responsible = services.responsible_pid(self);
  if (responsible < 1 || responsible == self) return;

  if (Status set = services.set_environment_variable(variable, "1"); !set) {
    std::fprintf(stderr, "failed to set environment variable %s=1: %s\n", variable.c_str(),
                 set.error().c_str());
    std::_Exit(1);
  }

  const std::optional<std::string> path = services.executable_path();
  if (!path || !is_valid_utf8(*path)) return;

  // Arguments are passed on byte for byte, whatever their encoding: the fresh image must
  // see exactly what this one was given.
  std::vector<std::string> owned(args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Returns only when the exec failed; start-up then goes on here.
  (void)services.replace_process_image(*path, argv.data(), environ);
}

}  // namespace brindlex
