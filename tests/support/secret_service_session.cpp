#include "secret_service_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

extern char** environ;

namespace brindlex::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

// The environment of our children: the private bus and the test folders, nothing of the
// user's session.
std::vector<std::string> child_environment(const std::filesystem::path& root,
                                           const std::string& address) {
  std::vector<std::string> env = {
      "HOME=" + (root / "home").string(),
      "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
      "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
      "XDG_CACHE_HOME=" + (root / "home/.cache").string(),
      "XDG_RUNTIME_DIR=" + (root / "run").string(),
      "PATH=/usr/local/bin:/usr/bin:/bin",
  };
  if (!address.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  return env;
}

// Spawns argv with env; stdin from stdin_fd when given, stdout and stderr into log, and
// extra_fd (when given) as descriptor 3.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& log, int stdin_fd, int extra_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void kill_and_reap(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

// The id of the bus behind connection.
std::string bus_id(GDBusConnection* connection) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return {};
  }
  const gchar* id = nullptr;
  g_variant_get(reply, "(&s)", &id);
  std::string text = id;
  g_variant_unref(reply);
  return text;
}

// The id of the bus at address, over a connection of its own.
std::string bus_id_at(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    g_error_free(error);
    return {};
  }
  std::string id = bus_id(connection);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return id;
}

std::unique_ptr<SecretServiceSession>& instance() {
  static std::unique_ptr<SecretServiceSession> session;
  return session;
}

}  // namespace

SecretServiceSession& SecretServiceSession::shared() {
  auto& session = instance();
  if (!session) {
    session.reset(new SecretServiceSession());
    std::atexit([] { instance().reset(); });
  }
  return *session;
}

SecretServiceSession::SecretServiceSession() {
  std::filesystem::create_directories(root_ / "home/.local/share");
  std::filesystem::create_directories(root_ / "home/.config");
  std::filesystem::create_directories(root_ / "run");
  std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
  {
    // A session bus of our own without service directories: nothing is started on demand.
    std::ofstream config(root_ / "bus.conf");
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:path="
           << (root_ / "bus").string()
           << "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n";
  }
  int address_pipe[2];
  if (::pipe2(address_pipe, O_CLOEXEC) != 0) return;
  bus_pid_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(),
                    "--nofork", "--print-address=3"},
                   child_environment(root_, {}), root_ / "dbus.log", -1, address_pipe[1]);
  ::close(address_pipe[1]);
  std::string line;
  char c;
  while (::read(address_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(address_pipe[0]);
  if (bus_pid_ <= 0 || line.empty()) {
    kill_and_reap(bus_pid_);
    return;
  }
  address_ = line;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  // The process's session bus must be ours: had something connected it to the user's bus
  // before, a test would reach the user's keychain. Then the session refuses to run.
  GDBusConnection* bus = session_bus();
  const std::string id = bus ? bus_id(bus) : std::string();
  if (bus) {
    // GLib ends a process whose session bus goes away; ours goes away at exit. The
    // connection is kept for the process's life: GLib holds its shared connection only
    // while someone does, and a new one would end the process again. Its reference is
    // never given back.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
  }
  if (id.empty() || id != bus_id_at(address_)) kill_and_reap(bus_pid_);
}

SecretServiceSession::~SecretServiceSession() {
  kill_and_reap(prompter_pid_);
  kill_and_reap(keyring_pid_);
  kill_and_reap(bus_pid_);
}

bool SecretServiceSession::name_owned(const char* name) {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool SecretServiceSession::spawn_keyring(std::vector<std::string> argv, const std::string& input) {
  if (!bus_running()) return false;
  if (keyring_pid_ > 0) return true;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  keyring_pid_ =
      spawn(argv, child_environment(root_, address_), root_ / "keyring.log", pipe_fds[0], -1);
  ::close(pipe_fds[0]);
  if (!input.empty()) (void)!::write(pipe_fds[1], input.data(), input.size());
  ::close(pipe_fds[1]);
  if (keyring_pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (secrets_owned()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill_and_reap(keyring_pid_);
  return false;
}

bool SecretServiceSession::start_keyring(const std::string& password) {
  // The daemon takes all of its input as the password, a line end too. It must not be empty
  // or no login collection is made: without a password, a line end alone.
  return spawn_keyring(
      {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      password.empty() ? "\n" : password);
}

bool SecretServiceSession::start_keyring_without_login() {
  return spawn_keyring({"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets"},
                       {});
}

void SecretServiceSession::remove_keyrings() {
  std::error_code error;
  std::filesystem::remove_all(root_ / "home/.local/share/keyrings", error);
}

bool SecretServiceSession::start_prompter(const std::string& display) {
  if (!bus_running()) return false;
  if (prompter_pid_ > 0) return true;
  auto env = child_environment(root_, address_);
  env.push_back("DISPLAY=" + display);
  env.push_back("NO_AT_BRIDGE=1");
  prompter_pid_ = spawn({"/usr/libexec/gcr-prompter"}, env, root_ / "prompter.log", -1, -1);
  if (prompter_pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (name_owned("org.gnome.keyring.SystemPrompter")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill_and_reap(prompter_pid_);
  return false;
}

void SecretServiceSession::stop_prompter() { kill_and_reap(prompter_pid_); }

void SecretServiceSession::stop_keyring() {
  kill_and_reap(keyring_pid_);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (secrets_owned() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool SecretServiceSession::keyring_alive() {
  if (keyring_pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(keyring_pid_, &status, WNOHANG) == keyring_pid_) {
    keyring_pid_ = -1;
    return false;
  }
  return secrets_owned();
}

std::string SecretServiceSession::keyring_log() const {
  std::ifstream in(root_ / "keyring.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void SecretServiceSession::pause_keyring() {
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGSTOP);
}

void SecretServiceSession::resume_keyring() {
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGCONT);
}

bool SecretServiceSession::lock_default_collection() {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* alias = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  if (!alias) {
    g_error_free(error);
    g_object_unref(bus);
    return false;
  }
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", path);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new("(ao)", &objects), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  g_variant_unref(alias);
  g_object_unref(bus);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace brindlex::testing
