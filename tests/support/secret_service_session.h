#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace brindlex::testing {

// A private D-Bus session bus and a GNOME Keyring secret service on it, for tests that need
// the real thing and must not touch the user's keychain. The bus has no service activation,
// so while no keyring runs nobody answers for org.freedesktop.secrets. Its children get a
// home and XDG folders of their own under a temporary folder.
//
// One bus serves the whole process (GLib keeps the session bus connection for good): the
// first call of shared() starts it and points DBUS_SESSION_BUS_ADDRESS at it; it is stopped
// and its folder removed when the process exits. Not thread-safe; use from the test thread.
class SecretServiceSession {
 public:
  static SecretServiceSession& shared();

  // Starts gnome-keyring-daemon with an unlocked login collection and waits until it owns
  // org.freedesktop.secrets on the bus; false when it does not come up. The login collection
  // is made with password the first time (an empty one by default); a prompt accepts only a
  // non-empty one.
  bool start_keyring(const std::string& password = {});
  // Starts gnome-keyring-daemon without unlocking anything: with no keyring files (see
  // remove_keyrings) it has no default collection, as on a first login.
  bool start_keyring_without_login();
  // Removes the keyring files of the test home, while no keyring runs.
  void remove_keyrings();

  // Starts gcr-prompter, the prompt windows of gnome-keyring, on display, and waits until it
  // owns its name on the bus (the bus starts nothing on demand); false when it does not.
  bool start_prompter(const std::string& display);
  void stop_prompter();
  // Kills and reaps the keyring (stopped or not) and waits until the bus has no owner of
  // org.freedesktop.secrets.
  void stop_keyring();
  // SIGSTOP and SIGCONT: a service that holds its name on the bus but answers nothing.
  void pause_keyring();
  void resume_keyring();

  // Whether the keyring started last still runs and owns its name on the bus; when it has
  // ended, it is reaped.
  bool keyring_alive();
  // What the keyring daemons wrote, for failure messages.
  std::string keyring_log() const;

  // Locks the default collection through the service's own Lock method.
  bool lock_default_collection();

  // False when the bus did not start, or when the process was already connected to another
  // session bus: then no test may run against it.
  bool bus_running() const { return bus_pid_ > 0; }
  const std::filesystem::path& root() const { return root_; }

  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

 private:
  SecretServiceSession();
  bool name_owned(const char* name);
  bool secrets_owned() { return name_owned("org.freedesktop.secrets"); }
  bool spawn_keyring(std::vector<std::string> argv, const std::string& input);

  TempDir dir_;  // removed after the daemons are gone
  std::filesystem::path root_ = dir_.path();
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  pid_t prompter_pid_ = -1;
};

}  // namespace brindlex::testing
