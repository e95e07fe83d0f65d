// Process entry: settle the standard descriptors and SIGPIPE, then the responsibility
// re-launch, then the application.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "app/command_line.h"
#include "app/relaunch.h"
#include "app/run_app.h"
#include "gtk/gtk_shell.h"
#include "platform/process_services.h"

namespace {

// Whatever later opens a file must not land on a standard descriptor by accident.
void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_descriptors();
  // A write to a pipe whose reader is gone fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The main thread keeps the program's name: on Linux it is the name of the whole process
  // that ps, pgrep and killall see.

  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  if (const brindlex::CommandLineOutcome line = brindlex::read_command_line(args); !line.run) {
    std::fputs(line.out.c_str(), stdout);
    std::fputs(line.error.c_str(), stderr);
    return line.exit_code;
  }

  // Before anything can replace it: the file that an update replaces and a restart runs.
  (void)brindlex::application_file();

  brindlex::LinuxProcessServices services;
  brindlex::relaunch_as_responsible_process(services, args);

  brindlex::GtkWebViewShell shell;
  brindlex::run_app(shell);
}
