// A small program built twice, with two versions, to update itself the way the application
// does: it settles its file at start, checks the update server given on its command line,
// installs what it offers (twice, as a page may), then restarts into the installed file.
// Each image prints "{version} {pid} ..." lines on stdout.
//   updater_probe ENDPOINT PUBKEY
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process_services.h"
#include "platform/update_http.h"
#include "plugins/updater.h"

int main(int argc, char** argv) {
  using namespace brindlex;
  (void)application_file();
  if (argc != 3) return 2;
  const long pid = static_cast<long>(::getpid());
  std::printf("%s %ld started\n", BRINDLEX_PROBE_VERSION, pid);
  UpdaterSettings settings;
  settings.endpoints = {argv[1]};
  settings.pubkey = argv[2];
  settings.current_version = BRINDLEX_PROBE_VERSION;
  settings.target = "linux-probe";
  Updater updater(settings, make_curl_update_http());
  auto found = updater.check({});
  if (!found)
    return std::printf("%s %ld check failed: %s\n", BRINDLEX_PROBE_VERSION, pid,
                       found.error().c_str()),
           3;
  if (!*found) return std::printf("%s %ld up to date\n", BRINDLEX_PROBE_VERSION, pid), 0;
  // A restart that ran the old program again would offer the same update for ever.
  if (std::getenv("BRINDLEX_PROBE_RESTARTED"))
    return std::printf("%s %ld offered the update again\n", BRINDLEX_PROBE_VERSION, pid), 3;
  auto verified = updater.download(**found, {});
  if (!verified)
    return std::printf("%s %ld download failed: %s\n", BRINDLEX_PROBE_VERSION, pid,
                       verified.error().c_str()),
           3;
  for (int round = 0; round < 2; ++round) {
    if (Status installed = updater.install(*verified); !installed)
      return std::printf("%s %ld install failed: %s\n", BRINDLEX_PROBE_VERSION, pid,
                         installed.error().c_str()),
             3;
    std::printf("%s %ld installed\n", BRINDLEX_PROBE_VERSION, pid);
  }
  ::setenv("BRINDLEX_PROBE_RESTARTED", "1", 1);
  const Status restarted = restart_program(application_file());
  std::printf("%s %ld restart failed: %s\n", BRINDLEX_PROBE_VERSION, pid,
              restarted.error().c_str());
  return 3;
}
