#pragma once

#include <span>
#include <string_view>

#include "platform/process_services.h"

namespace brindlex {

// Set (to any value, empty included) once the re-launch below is settled.
inline constexpr std::string_view kTccDisclaimedVariable = "BRINDLEX_TCC_DISCLAIMED";

// Makes the application its own responsible process: when the system names another process
// as responsible for this one, marks the environment and replaces the process image with a
// fresh start of the same executable, same arguments (argument 0 included) and environment,
// keeping the process id. Returns when start-up is to go on in this image: the re-launch was
// settled already, not needed, or failed (a missing executable path or a failed exec is not
// reported). A failure to set the variable ends the process with a message on stderr.
// args are the process's own arguments, argument 0 first.
void relaunch_as_responsible_process(ProcessServices& services, std::span<const char* const> args);

}  // namespace brindlex
